// The console texts.
#pragma once

// A console text in its two forms: as it reads (UTF-8) and as its Shift JIS
// bytes. Both hold the same conversions (%s a name, given as a const Name*;
// %d a number) in the same order.
struct Message {
    const char* text;
    const char* sjis;
};

extern const Message msg_banner;
extern const Message msg_copyright;
extern const Message msg_usage1;
extern const Message msg_usage2;
extern const Message msg_usage3;
extern const Message msg_usage4;
extern const Message msg_cannot_open;
extern const Message msg_not_convertible;
extern const Message msg_bad_structure;
extern const Message msg_image_info;
extern const Message msg_unsupported;
extern const Message msg_converting;
extern const Message msg_cannot_create;
extern const Message msg_done;
