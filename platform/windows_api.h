#pragma once

// windows.h without the macros that would rename the client's own functions
// (Env::CreateFile, Env::DeleteFile, TApplication::MessageBox, ...): the
// client calls the wide functions by their full names.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#undef CreateFile
#undef DeleteFile
#undef MessageBox
#undef SetCurrentDirectory
