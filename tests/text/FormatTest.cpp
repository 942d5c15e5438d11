/*
 * Text::Formatted fills %1% and %2% from its arguments, drops surplus ones and blanks placeholders
 * that have none.
 */
#include "text/Format.h"

#include <gtest/gtest.h>

namespace {

TEST(Formatted, FillsThePatternAndSurvivesABrokenTranslation) {
  EXPECT_EQ(L"3 of 5", Text::Formatted(L"%1% of %2%", 3, 5));
  EXPECT_EQ(L"no value", Text::Formatted(L"no value", 7));
  EXPECT_EQ(L"a  b", Text::Formatted(L"a %1% %2%b", L""));
}

} // namespace
