#pragma once

#include "kuv/utf8_path.h"

namespace qel {

using kuv::PathFromUtf8;
using kuv::PathToUtf8;

}  // namespace qel
