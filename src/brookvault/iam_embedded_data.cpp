// The embedded catalogues, taken into the object file as they are committed.
#include "brookvault/iam_embedded_data.hpp"

// The paths come from the build, which also makes this file depend on the data.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global nebrix_iam_catalog_gz\n"
    "nebrix_iam_catalog_gz:\n"
    ".incbin \"" NEBRIX_IAM_CATALOG_GZ
    "\"\n"
    ".global nebrix_iam_catalog_gz_end\n"
    "nebrix_iam_catalog_gz_end:\n"
    ".balign 16\n"
    ".global nebrix_managed_policies_gz\n"
    "nebrix_managed_policies_gz:\n"
    ".incbin \"" NEBRIX_MANAGED_POLICIES_GZ
    "\"\n"
    ".global nebrix_managed_policies_gz_end\n"
    "nebrix_managed_policies_gz_end:\n"
    ".previous\n");

extern "C" {
extern const std::uint8_t nebrix_iam_catalog_gz[];
extern const std::uint8_t nebrix_iam_catalog_gz_end[];
extern const std::uint8_t nebrix_managed_policies_gz[];
extern const std::uint8_t nebrix_managed_policies_gz_end[];
}

namespace nebrix::iam_embedded_data {

std::span<const std::uint8_t> service_reference() {
  return {nebrix_iam_catalog_gz, nebrix_iam_catalog_gz_end};
}

std::span<const std::uint8_t> managed_policies() {
  return {nebrix_managed_policies_gz, nebrix_managed_policies_gz_end};
}

}  // namespace nebrix::iam_embedded_data
