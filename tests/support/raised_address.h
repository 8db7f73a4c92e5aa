// The address an error reports, as the report would print it: that of the
// statement the error ended.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "runtime/errors.h"

namespace rs::testing {

inline ErrorAddress AddressRaised(const std::function<void()>& body) {
  try {
    body();
  } catch (const RuntimeError& error) {
    EXPECT_TRUE(error.placed());
    return error.address();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

}  // namespace rs::testing
