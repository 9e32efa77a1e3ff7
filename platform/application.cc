#include "platform/application.h"

#include <clocale>
#include <cstdio>

#include "platform/errors.h"

namespace tolva {

TApplication::TApplication(Env* env) : exe_name_(env->ExecutablePath()) {}

void TApplication::Initialize() { std::setlocale(LC_ALL, ""); }

std::string TApplication::ExeDir() const { return ExtractFilePath(exe_name_); }

void TApplication::MessageBox(const std::string& text, const std::string& caption) const {
  std::string line = caption + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void TApplication::ShowException(const std::exception& e) const {
  std::string report = std::string("Application Error: ") + ExceptionClassName(e) + ": " + e.what() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
}

}  // namespace tolva
