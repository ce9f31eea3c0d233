// What a call into the master raised, so that a test can look at the exception after the call
// instead of repeating a try/catch around it, and check its node and code in one assertion.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "CANopenException.h"

// The ECANopenException that `call` raised, or nothing when it returned; any other exception
// goes on to the test, which fails with it.
template <typename Call>
std::optional<ECANopenException> exceptionOf(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const ECANopenException& e) {
    return e;
  }
  return std::nullopt;
}

// Passes when `raised` holds an exception of node `id` with `code`; a failure says what was
// raised instead, or that the call returned.
inline ::testing::AssertionResult raisedFor(const std::optional<ECANopenException>& raised, int id,
                                            int code) {
  if (!raised) return ::testing::AssertionFailure() << "the call returned without raising";
  if (raised->Id() == id && raised->Code() == code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "raised " << raised->what() << " (node " << +raised->Id()
                                       << ", code " << std::hex << raised->Code() << ")";
}
