// Record writes gathered per handle. AddRecord and PutRecord put their
// records here instead of writing each one; a run of adjacent records goes
// to the data file, in one write per aligned piece of kRecordPieceBytes it
// meets, when the run ends, when it is full, and before anything whose
// order matters: the data header and its in-update
// byte, the unlock (every mode), a flush and a close, a read or a cut of
// the data file that meets the run. The bytes reaching the file are those
// the single writes would have written.
//
// A failed write keeps what it did not write, for the next attempt, and
// marks the data file as failed (DosFileRecord::WriteFailed), so that the
// in-update mark stays on disk and the next open repairs the file. Only a
// journal playback, which takes the changes of the lock cycle back, drops
// the gathered records unwritten.
#pragma once

#include <cstdint>

#include "isam/indexed_file.h"

namespace wortsieb {

// Bytes gathered at most before they are written.
inline constexpr int64_t kGatherBytes = int64_t{128} << 10;
// The pieces of the data file, aligned to their size, that one write of a
// run stays within.
inline constexpr int64_t kRecordPieceBytes = int64_t{16} << 10;

// Puts a whole record for `position` of the data file into the run, or
// writes it at once when the handle does not gather (shared without the
// write lock). False with IsamError when writing failed; the record is then
// neither in the file nor gathered.
bool GatherRecordWrite(IndexedFile* file, int64_t position, int64_t size, const void* bytes);

// Writes the run out. False with IsamError on failure; what was not
// written stays gathered.
bool WriteGatheredRecords(IndexedFile* file);

// Forgets the run unwritten (journal playback).
void DropGatheredRecords(IndexedFile* file);

// Reads bytes of the data file as they stand with the run: from the run
// when it holds them all, else from the file (through its mapping where
// record_mapping.h allows) after writing the run out if the two meet.
bool ReadDataBytes(IndexedFile* file, int64_t position, int64_t size, void* bytes);

// Writes bytes that are no record (a free-chain link) straight into the
// data file, after writing the run out if the two meet: stored through the
// mapping where record_mapping.h allows, else with a write call.
bool WriteDataBytes(IndexedFile* file, int64_t position, int64_t size, const void* bytes);

// Cuts the data file at `position` when it is longer, after writing out a
// run that reaches beyond; never lengthens it.
bool CutDataFile(IndexedFile* file, int64_t position);

}  // namespace wortsieb
