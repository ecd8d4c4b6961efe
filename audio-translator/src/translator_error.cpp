#include "translator_error.hpp"

// The quark's name is the first argument as spelt: no spaces around its hyphens.
// clang-format off
G_DEFINE_QUARK(translator-error-quark, translator_error)
// clang-format on
