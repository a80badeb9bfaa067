#pragma once
// The two gzip JSON documents compiled into the program (produced by scripts/catalogs).
#include <cstdint>
#include <span>

namespace nebrix::iam_embedded_data {

std::span<const std::uint8_t> service_reference();
std::span<const std::uint8_t> managed_policies();

}  // namespace nebrix::iam_embedded_data
