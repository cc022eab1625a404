// The console table is stored as Shift JIS bytes; each must decode to the
// readable text it stands for.
#include <gtest/gtest.h>

#include "cli.h"
#include "support.h"

namespace {

struct MessageCase {
    const char* label;
    const char* bytes;
    const char* text;  // UTF-8
};

const MessageCase message_cases[] = {
    {"banner", msg_banner, "プレイステーション汎用画像ファイルコンバータ Version 1.01\n"},
    {"copyright", msg_copyright, "Copyright (C) 2026 The timtotiff Authors\n\n"},
    {"usage1", msg_usage1, "使用法:\t%s <Sourcefile[.TIM]>\n\n"},
    {"usage2", msg_usage2, "プレイステーション汎用画像ファイル (*.TIM) を TIFF に変換します\n"},
    {"usage3", msg_usage3, "<Sourcefile[.TIM]> にプレイステーション画像ファイルを指定します\n"},
    {"usage4", msg_usage4, "変換に成功するとカレントディレクトリに Sourcefile.TIF が作成されます\n"},
    {"cannot_open", msg_cannot_open, "ファイルを開けません [%s]\n"},
    {"not_convertible", msg_not_convertible, "変換できないファイルです [%s]\n"},
    {"bad_structure", msg_bad_structure, "ファイル構造が異常です [%s]\n"},
    {"image_info", msg_image_info, "画像情報 [%s] [%dbitColor(Mode=%d)] [X=%d] [Y=%d]\n"},
    {"unsupported", msg_unsupported, "このファイルには対応していません [%s]\n"},
    {"converting", msg_converting, "変換中.. [%s] -> [%s]\n"},
    {"cannot_create", msg_cannot_create, "ファイルを作成できません [%s]\n"},
    {"done", msg_done, "変換終了しました\n"},
};

void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.text;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ShiftJisBytesDecodeToTheirText)
{
    const MessageCase& c = GetParam();
    EXPECT_EQ(from_sjis(c.bytes), c.text);
    EXPECT_EQ(to_sjis(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Messages, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
