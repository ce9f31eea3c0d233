// What a call into the master raised, so that a test can look at the exception after the call
// instead of repeating a try/catch around it.
#pragma once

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
