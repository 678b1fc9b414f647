// Precompiled for the test programs that see Qt Core and no widgets: those
// headers, Qt Test and GoogleTest (one per folder, as for the widgets).
#pragma once

#include "gtest.h"
#include "qt_core.h"

#include <QSignalSpy>
#include <QTest>
