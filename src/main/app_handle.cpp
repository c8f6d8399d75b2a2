/*
 * Gives AppHandle a default data folder lookup through the free function.
 */
#include "main/app_handle.h"

namespace norvel {

std::filesystem::path AppHandle::resolve_app_data_dir() const {
  return norvel::resolve_app_data_dir();
}

}  // namespace norvel
