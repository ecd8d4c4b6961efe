// Names the instances of a parameterised test, and prints their cases, from a member of
// the case (its `name` unless told otherwise):
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::ValuesIn(cases), testsupport::CaseName());
//   ... testsupport::CaseNameBy<&FailCase::call>()          names by another member
//   ... testsupport::IndexedCaseNameBy<&FailCase::call>()   by it and the position
//   ... testsupport::CaseIndex()                             names by position
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testsupport {

// Names by a member of the case.
template <auto Member> struct CaseNameBy {
  template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
    return std::string(info.param.*Member);
  }
};

// Names by a member and the position, for tables where a member value appears more than
// once.
template <auto Member> struct IndexedCaseNameBy {
  template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
    return std::string(info.param.*Member) + "_" + std::to_string(info.index);
  }
};

struct CaseName {
  template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
    return std::string(info.param.name);
  }
};

struct CaseIndex {
  template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
    return std::to_string(info.index);
  }
};

// GoogleTest finds this by argument-dependent lookup: a test file's namespace of cases
// takes it in with `using testsupport::PrintTo;`.
template <class Case>
requires requires(const Case &c) { std::string(c.name); }
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

}  // namespace testsupport
