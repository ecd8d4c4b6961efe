// Names the instances of a parameterised test, and prints their cases, by the `name`
// member of the case.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace translator_test {

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case> &param_info) const {
    return param_info.param.name;
  }
};

// GoogleTest finds this by argument-dependent lookup: a test file's namespace of cases
// takes it in with `using translator_test::PrintTo;`.
template <class Case>
  requires requires(const Case &c) { std::string(c.name); }
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

}  // namespace translator_test
