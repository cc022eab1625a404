// The console: every message goes through here, taken apart into fixed
// text, names and numbers; the platform's side (platform/console.h) decides
// in which form the person or program at standard output gets them.
//
// A file, a pipe or a device gets the Shift JIS bytes and the names as the
// bytes they are, exactly, whatever the locale. A POSIX terminal gets the
// texts in UTF-8 unless its locale says Shift JIS or EUC-JP, and the names
// as safe characters of that character set; a Windows
// console gets the text as UTF-16 through the console itself, in whatever
// code page it is set to. A terminal of any kind never receives a control
// character from a name.
#pragma once

#include "cli/messages.h"

// Looks at standard output once. Run after process_start, which may have put
// a missing standard output on the null device.
void console_start();

// Prints one message: each %s takes a name (const Name*), each %d a number
// (int), in the message's order. (Taken by value: the last parameter before
// "..." must not be a reference.)
void console_say(Message message, ...);

// Hands what has been said so far to standard output.
void console_flush();
