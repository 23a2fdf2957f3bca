#pragma once

// The value of one hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'): 0..15, or -1
// for any other character. Text parsers of every layer read escapes and sizes
// with it.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
