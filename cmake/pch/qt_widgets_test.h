// Precompiled for the test programs that see Qt Widgets: those headers, Qt
// Test and GoogleTest. Qt Test reads the folder's QT_TESTCASE_BUILDDIR, so
// one is made per folder.
#pragma once

#include "gtest.h"
#include "qt_widgets.h"

#include <QSignalSpy>
#include <QTest>
