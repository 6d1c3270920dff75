// The text encodings of the tag formats, to and from UTF-16.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tags {

// ISO-8859-1: each byte is the character of the same number.
std::u16string fromLatin1(std::span<const uint8_t> bytes);
// The low byte of each UTF-16 code unit (what ISO-8859-1 fields store).
std::string toLatin1(const std::u16string& text);

// Windows-1252, the 8-bit code page of the formats' "ANSI" texts. Its five
// undefined bytes map to U+0081, U+008D, U+008F, U+0090, U+009D and back;
// characters it can't hold are written as '?'.
std::u16string fromWindows1252(std::span<const uint8_t> bytes);
std::string toWindows1252(const std::u16string& text);

std::u16string fromUtf8(std::span<const uint8_t> bytes);
// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points beyond U+10FFFF.
bool IsValidUtf8(std::span<const uint8_t> bytes);
std::string toUtf8(const std::u16string& text);
// Bytes of a format that stores UTF-8 only where its 8-bit code page can't
// hold the text: UTF-8 when well-formed, Windows-1252 otherwise.
std::u16string fromUtf8OrWindows1252(std::span<const uint8_t> bytes);

std::u16string fromUtf16(std::span<const uint8_t> bytes, bool bigEndian);
void appendUtf16le(std::vector<uint8_t>& out, const std::u16string& text);

// A byte count as tags show binary values: "512 Byte", "1.50 KB", "2.00 MB", ...
std::u16string SizeText(uint64_t bytes);

// ASCII letters folded, nothing else: how every name is compared.
bool sameText(const std::u16string& a, const std::u16string& b);
std::u16string upperAscii(std::u16string text);
std::u16string u16(const char* ascii);
// A file name's extension in upper case with its dot; empty without one.
std::u16string UpperExtension(const std::u16string& fileName);
// Leading and trailing white space (code units up to U+0020) removed.
std::u16string trimmed(const std::u16string& text);

// A list field (people and their roles, musicians and their instruments) as
// one text: "name CR LF value CR LF" for each "name=value" entry. Reading
// gives a last name without its value an empty one.
std::u16string NameValueListText(const std::vector<std::u16string>& List);
std::vector<std::u16string> NameValueListEntries(const std::u16string& Text);

} // namespace tags
