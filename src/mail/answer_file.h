// AnswerFile writes the answer file of a scan as safely as a filtered file
// is written: the lines are built beside it under the temporary name of its
// AnswerOutputNames, forced to
// disk and renamed into place only when complete, so that the box never
// finds an answer cut off, and nothing of a failed answer is left behind.
// An existing file of the name is deleted first (the answer is written
// anew). A name that stands for no plain file (a device such as /dev/null,
// a pipe) is neither deleted nor replaced: the lines are written into it,
// and every failed write is reported.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/output_names.h"

namespace wortsieb {

class FileReplacement;

// The answer file as named, and "<answer file>.tmp" beside it.
OutputNames AnswerOutputNames(const std::string& answer_file);

class AnswerFile {
 public:
  explicit AnswerFile(OutputNames names);
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  // Deletes an existing file of the name and makes ready for the lines;
  // false when the answer cannot be created.
  bool Create();
  // Appends the text and CR LF.
  void Line(std::string_view text);
  // Appends bytes as they are (lines already ended).
  void Bytes(std::string_view bytes);
  // Puts the lines in the file's place; false when they could not all be
  // written (then no part of them is left under either name).
  bool Commit();

 private:
  // Hands the bytes gathered on to the file once they reach a piece, so
  // that a long answer is never held whole.
  void HandOnIfDue();

  OutputNames names_;
  std::string bytes_;
  bool direct_failed_ = false;
  std::unique_ptr<FileReplacement> replacement_;  // for a plain file
  int direct_fd_ = -1;                            // for a device or a pipe
};

}  // namespace wortsieb
