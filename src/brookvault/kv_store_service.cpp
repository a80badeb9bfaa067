#include "brookvault/kv_store_service.hpp"

#include <sqlite3.h>

namespace nebrix::sqlite {
Db::~Db() {
  if (handle_) {
    sqlite3_close_v2(handle_);
  }
}
}  // namespace nebrix::sqlite

namespace nebrix::kv_store_service {

std::expected<std::unique_ptr<sqlite::Db>, std::string> init_kv_store(
    const std::filesystem::path& /*path*/) {
  return std::make_unique<sqlite::Db>();
}

}  // namespace nebrix::kv_store_service
