// Numbered files: disk files and the serial ports COM1 and COM2, written
// item by item and read field by field.
//
// Every failure raises a numbered run-time error (runtime/errors.h); none
// returns an error. Each routine works on the file table it is given
// (runtime/file_table.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rs {

class FileTable;

enum class FileMode { Input, Output };

inline constexpr int MAX_FILE_NUMBER = 255;
inline constexpr std::size_t FILE_BUFFER_SIZE = 512;

// Opens name under number (1-255). "COM1:" and "COM2:" (any case) open a
// serial port; any other name is a disk file. Errors 52, 53, 55, 64, 67,
// 68, 70, 75, 76, and for a port 24 and 57.
void OpenFile(FileTable& files, std::string_view name, FileMode mode, int number);

// The bytes of text, unchanged: no quotes, no blanks, no line breaks.
void WriteText(FileTable& files, int number, std::string_view text);
// The number item: FormatNumber and one blank.
void WriteNumber(FileTable& files, int number, float value);
// CR LF to a disk file, a single CR to a serial port.
void EndLine(FileTable& files, int number);

// One field of a disk file opened for input. Error 62 at its end.
float ReadNumberField(FileTable& files, int number);
std::string ReadTextField(FileTable& files, int number);

// Closes number; an output file then holds exactly what was written. A
// number that is not open is ignored.
void CloseFile(FileTable& files, int number);
// Closes every open file (the program's own statement).
void CloseAllFiles(FileTable& files);

bool IsFileOpen(FileTable& files, int number);

// The run holds one file or port at a time (file number 1), and needs this
// many descriptors free for it.
inline constexpr int RUN_DESCRIPTORS = 1;
// Error 67 "Too many files" when fewer descriptors are free than the run
// needs: told before anything is shown rather than half-way through it.
void CheckFreeDescriptors();

// Five characters or more, the fifth ":", the first four one of KYBD, SCRN,
// CONS, COM1, COM2, LPT1, LPT2, LPT3, PIPE in any case.
bool IsDeviceName(std::string_view name);

}  // namespace rs
