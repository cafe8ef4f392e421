// The option file that hands a client its password.
#include <string>

#include "mysql/mysql.h"

namespace kavri::mysql {

Result<std::string> PasswordOptionFile(std::string_view include, std::string_view password) {
  // Lines are the unit of an option file: a line feed in either would start a line of the
  // caller's choosing, and a NUL ends the client's reading of the line.
  if (include.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return Fail("the server option file's path cannot be named in an option file");
  }
  if (password.find('\0') != std::string_view::npos) {
    return Fail("the database password holds a NUL byte, which no client can be given");
  }
  std::string text;
  if (!include.empty()) text.append("!include ").append(include).append("\n");
  text += "[client]\n";
  if (password.empty()) return text;
  // In double quotes a "#" or ";" is no comment and blanks at either end stay; inside, the
  // clients read \\, \", \n and \r as the one character (10.5 to 11.8 alike).
  text += "password=\"";
  for (char c : password) {
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        text += c;
    }
  }
  text += "\"\n";
  return text;
}

}  // namespace kavri::mysql
