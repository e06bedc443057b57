#pragma once

// What the tool prints, byte for byte, each with its own line break where it has
// one. The batch command names a failed frame with the same words, without the
// line break, and adds the system's reason where there is one.

namespace bitrell::messages {

inline constexpr const char* usage_line = "Usage: ./Bitrell.exe <input file> <output file>";
inline constexpr const char* argument_error = "Argument error";
inline constexpr const char* input_open_failed = "Input file failed to open\n";
inline constexpr const char* input_opened = "Input file opened successfully\n";
inline constexpr const char* same_file = "Input and output are the same file\n";
inline constexpr const char* output_open_failed = "Output file failed to open\n";
inline constexpr const char* output_opened = "Output file opened successfully\n";
inline constexpr const char* size_unknown = "Input file size unknown\n";
inline constexpr const char* size_label = "Input File Size: ";
inline constexpr const char* out_of_memory = "Out of memory\n";
inline constexpr const char* read_failed = "Input file failed to read\n";
inline constexpr const char* input_changed = "Input file changed while being read\n";
inline constexpr const char* write_failed = "Output file failed to write\n";
inline constexpr const char* close_failed = "Output file failed to close\n";

} // namespace bitrell::messages
