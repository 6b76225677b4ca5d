// ScanFile, the "-s" job: every personal message ("#P") of a user's
// uploaded exchange file is a command mail. A mail whose sender claims the
// own box has its commands carried out against the rule table and gets an
// answer mail; any other gets a warning mail to the sysop that quotes it
// whole. The answer file (deleted and written anew, complete or not at
// all: AnswerFile) opens with "#CMD", ":PN" and the line-length lines and
// ends with "#"; when no mail needs an answer it is replaced by one
// without mails.
//
// The scanned file is only read. Lines end at CR LF, at LF and at a lone
// CR alike and are taken as at most 255 characters, so no text of an
// upload can carry a line break into the answer file. Failures show on the
// console ("Scannen: ..."); command errors go into the answers. A stop
// signal ends the scan after the mail in hand, with every change told
// that is in the table (ScanBatch), and no answer file.
#pragma once

#include <cstdint>
#include <string>

#include "util/output_names.h"

namespace wortsieb {

class Config;
class KeyedTable;

// What a scan works with; the caller owns the table and the configuration.
struct ScanContext {
  KeyedTable& Table;
  const wortsieb::Config& Config;
  std::string BoxId;  // at most 20 characters, compared exactly
  int32_t DefaultLineLength = 0;
  OutputNames Answer;       // written (AnswerOutputNames)
  std::string ScannedFile;  // read
};

void ScanFile(const ScanContext& context);

}  // namespace wortsieb
