// Names the instances of a parameterised test after the `name` member of their case.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace translator_test {

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case> &param_info) const {
    return param_info.param.name;
  }
};

}  // namespace translator_test
