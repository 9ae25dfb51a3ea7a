// The data folder and its fixed paths. Each call looks the home directory up anew and creates nothing.
#pragma once

#include <filesystem>

namespace kestrune {

std::filesystem::path kestrune_dir();  // ~/.kestrune
std::filesystem::path models_dir();    // ~/.kestrune/models
std::filesystem::path config_path();   // ~/.kestrune/server-config.json

}  // namespace kestrune
