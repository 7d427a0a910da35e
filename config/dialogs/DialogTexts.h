// The utility's texts in its five languages (1 English, 2 French, 3 German,
// 4 Spanish, 5 Italian) and its fixed messages. Texts are UTF-8 here; a view
// converts them where its window system wants the ANSI code page 1252
// (Cp1252FromUtf8). Every lookup is bounded: a language or status outside
// its table gives nullptr or a text of its own, never a read past the table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

constexpr uint32_t kLanguageCount = 5;
constexpr const char* kDeviceName = "KVX ZV";

// The main dialog's caption of a control in a language; nullptr when the
// language has none for it or lies outside 1..5.
const char* MainDialogCaption(int iId, uint32_t ulLanguage);
// The About item's text (string 101..105); nullptr outside 1..5.
const char* AboutMenuText(uint32_t ulLanguage);
// The logging dialog's caption of a control (kIdStatic: the title); nullptr
// outside 1..5.
const char* LogConfigCaption(int iId, uint32_t ulLanguage);

// Firmware query: success text (four %s), failure text (three %s) and the
// failure's caption; nullptr outside 1..5.
const char* FirmwareSuccessText(uint32_t ulLanguage);
const char* FirmwareFailureText(uint32_t ulLanguage);
const char* FirmwareFailureCaption(uint32_t ulLanguage);
// The text of a PassThruOpen status (STATUS_NOERROR .. ERR_INVALID_DEVICE_ID);
// any other status gives "Unknown status 0x..".
std::string OpenStatusText(int32_t lStatus);

// Replaces each "%s" of the format, in order, by the next argument; a "%s"
// without an argument becomes empty.
std::string FormatText(const char* pszFormat, std::initializer_list<std::string> args);
// The text in the ANSI code page 1252; characters it lacks become '?'.
std::string Cp1252FromUtf8(const std::string& sUtf8);

// Fixed messages.
constexpr const char* kCaptionError = "Error";
constexpr const char* kCaptionSuccess = "Success";
constexpr const char* kMsgDriversAndDevice =
    "1)    Make sure that drivers are installed properly\n2)    Make sure that device is connected";
constexpr const char* kMsgDrivers = "Make sure that drivers are installed properly";
constexpr const char* kMsgPaired = "Make sure that bluetooth device paired";
constexpr const char* kMsgDriversAndPaired =
    "1)    Make sure that drivers are installed properly\n2)    Make sure that bluetooth device paired";
constexpr const char* kMsgEnabled = "Enabled successfully";
constexpr const char* kMsgDisabled = "Disabled successfully";
constexpr const char* kMsgDiscoveryFailed = "Failed to configure bluetooth discovery";
constexpr const char* kMsgQfmFailed = "Failed to configure QFM Setting";
constexpr const char* kNotAvailable = "Not Available";
constexpr const char* kNone = "None";
