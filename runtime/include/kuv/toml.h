#pragma once

// toml++ for every user in the project. Its debug-only checks abort on some
// malformed files that its parser then reports as an ordinary parse error;
// a damaged configuration file must give that error in every build.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>
