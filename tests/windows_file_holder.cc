// A program that holds a file as another program does (a viewer, Excel, a
// second run's lock), for the tests and scripts/test-windows:
//
//   windows_file_holder PATH SHARING ACCESS
//
// SHARING is what it lets others do: any of r (read), w (write), d (delete),
// or - for nothing; ACCESS is r (read, OPEN_EXISTING) or w (write,
// OPEN_ALWAYS). Once the file is held it writes "held" to standard output,
// then holds it until it is ended, or for at most two minutes.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: windows_file_holder PATH SHARING(r|w|d|-) ACCESS(r|w)\n");
    return 2;
  }
  DWORD share = 0;
  if (std::strchr(argv[2], 'r')) share |= FILE_SHARE_READ;
  if (std::strchr(argv[2], 'w')) share |= FILE_SHARE_WRITE;
  if (std::strchr(argv[2], 'd')) share |= FILE_SHARE_DELETE;
  const bool write = std::strcmp(argv[3], "w") == 0;
  HANDLE file = ::CreateFileA(argv[1], write ? GENERIC_WRITE : GENERIC_READ, share, nullptr,
                              write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "windows_file_holder: cannot open %s: error %lu\n", argv[1], ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  ::Sleep(120 * 1000);
  ::CloseHandle(file);
  return 0;
}
