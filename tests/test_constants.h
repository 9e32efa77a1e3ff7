#pragma once

// What the tests of the main form (tests/form_fixture.h) share: the fields
// its standard settings make every request begin with, and the answers and
// arguments that several of them use alike.

#include <optional>
#include <string>
#include <vector>

namespace tolva::testing {

using Lines = std::vector<std::string>;

// The login fields of the standard settings (Username=dealer, Password=secret,
// VersionNumber=1.0), with the expert code ECPOM that every request sends but
// the promotion request, which sends ECPRO.
inline const Lines kLoginPom = {"username=dealer", "password=secret", "versionnumber=1.0", "expertcode=pom"};
inline const Lines kLoginPro = {"username=dealer", "password=secret", "versionnumber=1.0", "expertcode=pro"};

// The fields of a request other than the promotion request: the login, then those given.
inline Lines LoginPomAnd(const Lines& fields) {
  Lines joined = kLoginPom;
  joined.insert(joined.end(), fields.begin(), fields.end());
  return joined;
}

// The first argument of ProcessRun when no order letter is given.
inline constexpr std::optional<char> kNoLetter;

// An order confirmation of two lines whose check text is the end of the
// second, and the file it is saved as.
inline constexpr char kConfirmation[] =
    "resultcode=1\r\nchecksum1=2\r\nline1=HEAD 4711\r\nline2=SUM 000000000012345\r\n"
    "checksum2=000000000012345\r\n";
inline constexpr char kConfirmationFile[] = "HEAD 4711\r\nSUM 000000000012345\r\n";

}  // namespace tolva::testing
