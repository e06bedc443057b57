/*
 * Checks a conversion's input and output and puts failures into Refusal values, where a null
 * message means go on. Nothing here prints or throws, so the caller has to test each result before
 * taking the next step.
 */
#include "file_conversion.hpp"

#include "messages.hpp"

#include <system_error>

namespace bitrell {

Input open_input(const PathChar* path, Opening opening) noexcept {
  Input input;
  input.file =
      opening == Opening::waiting ? File::open_for_reading(path) : File::open_for_reading_now(path);
  if (!input.file.is_open()) {
    input.refusal = {messages::input_open_failed, input.file.error()};
    return input;
  }
  input.info = input.file.info();
  // A refused directory is still returned with its file open, so callers must test the refusal,
  // not is_open().
  if (input.info.kind == FileKind::directory) {
    input.refusal = {messages::input_open_failed, std::make_error_code(std::errc::is_a_directory)};
  }
  return input;
}

Refusal refuse_unsized(const PathInfo& info) noexcept {
  if (!info.exists || !has_size(info.kind)) {
    return {messages::size_unknown, {}};
  }
  return {};
}

Refusal refuse_as_output(const File& in, const PathChar* output) noexcept {
  if (in.is_same_file(output)) {
    return {messages::same_file, {}};
  }
  return {};
}

std::int64_t measure_input(File& in) noexcept {
  in.seek_end();
  const std::int64_t size = in.position();
  // The rewind is tried only after a valid size; an empty file gives 0, distinct from the
  // failure's -1.
  return size >= 0 && in.rewind() ? size : -1;
}

Refusal failure_of(const ConvertResult& result) noexcept {
  switch (result.status) {
  case ConvertStatus::done:
  case ConvertStatus::stopped:
    return {};
  case ConvertStatus::read_failed:
    return {messages::read_failed, result.error};
  case ConvertStatus::input_changed:
    return {messages::input_changed, result.error};
  // Both share the message after the switch, so only result.error can tell them apart.
  case ConvertStatus::no_room:
  case ConvertStatus::write_failed:
    break;
  }
  return {messages::write_failed, result.error};
}

} // namespace bitrell
