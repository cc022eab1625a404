// The console texts, each written twice: as it reads (UTF-8, what a
// terminal that reads UTF-8 is given) and as its Shift JIS bytes (what files
// and pipes get, and what a Windows console is given through code page 932).
// The two hold the same conversions in the same order. The escapes are split
// where a plain letter that is also a hex digit follows them.
#include "cli/messages.h"

const Message msg_banner = {
    "TIM 画像ファイルコンバータ Version 1.01\n",
    "TIM \x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B\x83R\x83\x93\x83o\x81[\x83^ Version 1.01\n"};

// Plain ASCII in both forms; its second line feed leaves a blank line under
// the banner.
const Message msg_copyright = {
    "Copyright (C) 2026 The timtotiff Authors\n\n",
    "Copyright (C) 2026 The timtotiff Authors\n\n"};

const Message msg_usage1 = {
    "使用法:\t%s <Sourcefile[.TIM]>\n\n",
    "\x8Eg\x97p\x96@:\t%s <Sourcefile[.TIM]>\n\n"};

const Message msg_usage2 = {
    "TIM 画像ファイル (*.TIM) を TIFF に変換します\n",
    "TIM \x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B (*.TIM) \x82\xF0 TIFF \x82\xC9\x95\xCF\x8A\xB7\x82\xB5\x82\xDC\x82\xB7\n"};

const Message msg_usage3 = {
    "<Sourcefile[.TIM]> に TIM 画像ファイルを指定します\n",
    "<Sourcefile[.TIM]> \x82\xC9 TIM \x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8Ew\x92\xE8\x82\xB5\x82\xDC\x82\xB7\n"};

const Message msg_usage4 = {
    "変換に成功するとカレントディレクトリに Sourcefile.TIF が作成されます\n",
    "\x95\xCF\x8A\xB7\x82\xC9\x90\xAC\x8C\xF7\x82\xB7\x82\xE9\x82\xC6\x83J\x83\x8C\x83\x93\x83g\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9 Sourcefile.TIF \x82\xAA\x8D\xEC\x90\xAC\x82\xB3\x82\xEA\x82\xDC\x82\xB7\n"};

const Message msg_cannot_open = {
    "ファイルを開けません [%s]\n",
    "\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1 [%s]\n"};

const Message msg_not_convertible = {
    "変換できないファイルです [%s]\n",
    "\x95\xCF\x8A\xB7\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x83t\x83@\x83" "C\x83\x8B\x82\xC5\x82\xB7 [%s]\n"};

const Message msg_bad_structure = {
    "ファイル構造が異常です [%s]\n",
    "\x83t\x83@\x83" "C\x83\x8B\x8D\\\x91\xA2\x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7 [%s]\n"};

const Message msg_image_info = {
    "画像情報 [%s] [%dbitColor(Mode=%d)] [X=%d] [Y=%d]\n",
    "\x89\xE6\x91\x9C\x8F\xEE\x95\xF1 [%s] [%dbitColor(Mode=%d)] [X=%d] [Y=%d]\n"};

const Message msg_unsupported = {
    "このファイルには対応していません [%s]\n",
    "\x82\xB1\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1 [%s]\n"};

const Message msg_converting = {
    "変換中.. [%s] -> [%s]\n",
    "\x95\xCF\x8A\xB7\x92\x86.. [%s] -> [%s]\n"};

const Message msg_cannot_create = {
    "ファイルを作成できません [%s]\n",
    "\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8D\xEC\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1 [%s]\n"};

const Message msg_done = {
    "変換終了しました\n",
    "\x95\xCF\x8A\xB7\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD\n"};
