// Precompiled for the test programs that see no Qt: GoogleTest and the
// standard library.
#pragma once

#include "std.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
