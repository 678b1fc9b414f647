// Precompiled for the test programs without Qt that see nlohmann JSON.
#pragma once

#include "gtest.h"

#include <nlohmann/json.hpp>
