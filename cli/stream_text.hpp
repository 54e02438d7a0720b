// Texts shared by the parts of the stream checker.
#pragma once

#include <string>

namespace lyracli::detail {

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));

const char* mode_text(int mode);

} // namespace lyracli::detail
