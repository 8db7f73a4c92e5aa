// Numbered files: disk files and the serial ports COM1 and COM2, written
// item by item and read field by field.
//
// Every failure raises a run-time error (runtime/errors.h); none returns an
// error. Each routine works on the file table it is given
// (runtime/file_table.h). The routines the program calls are statements:
// an error raised in one is reported at the address of the call, which is
// captured where it stands (the last argument, left out).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/errors.h"

namespace rs {

class FileTable;

enum class FileMode { Input, Output };

inline constexpr int MAX_FILE_NUMBER = 255;
inline constexpr std::size_t FILE_BUFFER_SIZE = 512;

// Opens name under number (1-255). "COM1:" and "COM2:" (any case) open a
// serial port; any other name is a disk file. Errors BadFileNameOrNumber,
// FileNotFound, FileAlreadyOpen, BadFileName, TooManyFiles,
// DeviceUnavailable, PermissionDenied, PathFileAccessError, PathNotFound,
// and for a port DeviceTimeout and DeviceIoError.
void OpenFile(FileTable& files, std::string_view name, FileMode mode, int number,
              Statement statement = Statement::here());

// The bytes of text, unchanged: no quotes, no blanks, no line breaks.
void WriteText(FileTable& files, int number, std::string_view text, Statement statement = Statement::here());
// The number item: FormatNumber and one blank.
void WriteNumber(FileTable& files, int number, float value, Statement statement = Statement::here());
// CR LF to a disk file, a single CR to a serial port.
void EndLine(FileTable& files, int number, Statement statement = Statement::here());

// One field of a disk file opened for input. InputPastEndOfFile at its end.
float ReadNumberField(FileTable& files, int number, Statement statement = Statement::here());
std::string ReadTextField(FileTable& files, int number, Statement statement = Statement::here());

// A text as it is stored so that ReadTextField reads it back unchanged,
// whatever it holds: between double quotes, each quote in it doubled, when
// the field rules would change it (a comma, a leading blank, tab or line
// feed, a trailing blank, a leading double quote, a CR, a line feed, a zero
// byte or a Ctrl-Z), else byte for byte. The field's two sides are kept
// together here.
std::string StoredText(std::string_view text);

// Closes number; an output file then holds exactly what was written. A
// number that is not open is ignored.
void CloseFile(FileTable& files, int number, Statement statement = Statement::here());
// Closes every open file (the program's own statement).
void CloseAllFiles(FileTable& files, Statement statement = Statement::here());

bool IsFileOpen(FileTable& files, int number);

// The run needs this many descriptors free: the settings file, held open
// from the load until the save commits (so that the save knows it for the
// file read), and the port or the new settings file beside it.
inline constexpr int RUN_DESCRIPTORS = 2;
// TooManyFiles when fewer descriptors are free than the run needs: told
// before anything is shown rather than half-way through it.
void CheckFreeDescriptors(Statement statement = Statement::here());

// Five characters or more, the fifth ":", the first four one of KYBD, SCRN,
// CONS, COM1, COM2, LPT1, LPT2, LPT3, PIPE in any case.
bool IsDeviceName(std::string_view name);

}  // namespace rs
