// Large answers on their way to the page: the scripts that push them.

#include "shell/answers.h"

#include <gtest/gtest.h>

#include "shell/bridge.h"

namespace {

using namespace shell::answers;

// The scripts that push a large answer: its size and form first, then each
// piece, which the function takes as its argument.
TEST(AnswerPieces, ThePageIsToldTheSizeAndFormAndThenGetsEachPiece) {
    EXPECT_EQ(shell::bridge::begin_script(7, 12, shell::bridge::AnswerForm::json),
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._begin(7,12,\"json\");");
    EXPECT_EQ(shell::bridge::begin_script(8, 3, shell::bridge::AnswerForm::table),
              "window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._begin(8,3,\"table\");");
    EXPECT_EQ(shell::bridge::piece_function(9),
              "return window.__TESSAROND_BRIDGE__&&window.__TESSAROND_BRIDGE__._piece(9,piece);");
}

}  // namespace
