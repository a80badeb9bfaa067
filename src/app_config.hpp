/*
 * Names, version, window sizes and the update path as inline constexpr values, shared as one
 * definition by the files that include them.
 */
#pragma once
// The application configuration fixed at build time.
#include <string_view>

namespace nebrix::app_config {

inline constexpr std::string_view product_name = "Nebrix";
inline constexpr std::string_view version = "0.5.14";
// AppPaths documents its data and config folders under this same name.
inline constexpr std::string_view identifier = "com.morvenly.nebrix";

inline constexpr std::string_view window_label = "main";
inline constexpr std::string_view window_title = "NEBRIX";
inline constexpr int window_width = 1024;
inline constexpr int window_height = 768;
inline constexpr int window_min_width = 800;

inline constexpr std::string_view update_manifest_path = "/releases/nebrix-download.json";

}  // namespace nebrix::app_config
