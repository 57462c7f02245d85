// What the open knows while it runs: its inputs, the record it builds, and everything it has
// made so far (undone in reverse by Fail). Each open step (core/open*.cpp) takes this record.
#pragma once

#include <cstdint>

#include "core/container.h"
#include "core/movie.h"
#include "runtime/memory.h"
#include "vexo.h"

namespace vexo {

struct OpenContext {
  // Inputs.
  const char* Name = nullptr;
  const VexoOpenOptions* Options = nullptr;  // never null inside the steps
  uint32_t Flags = 0;                        // the caller's open flags
  uint32_t StartTime = 0;
  const uint32_t* TrackRequest = nullptr;    // requested track IDs
  uint32_t TrackRequestCount = 1;

  // The header and what follows from it.
  ContainerHeader Header{};
  uint32_t Effective = 0;                    // effective open flags
  uint32_t ExtraSize = 0;                    // bytes of the extra header block
  uint64_t FirstFrame = 0;                   // file offset of the first packet
  uint8_t* HeaderTail = nullptr;             // track table and index read from a file
  uint32_t* MemoryTracks = nullptr;          // track table copied out of a memory image
  const uint8_t* RawIndex = nullptr;         // the stored u32 frame index

  // The record image on the stack until the movie block exists, then the record in it.
  MovieStorage ImageStorage{};
  Movie* M = &ImageStorage.Record;
  BlockAllocatorN<32> Block;

  // What has been made, undone by Fail.
  bool FromMemory = false;
  const uint8_t* MemoryImage = nullptr;
  bool DefaultReader = false;                // the I/O record was opened by DefaultReaderOpen
  bool IoOpen = false;
  VexoIO* Io = nullptr;                      // the I/O record in use (image, then movie block)
  uint8_t* MovieBlock = nullptr;
  Movie* Record = nullptr;
  uint8_t* Preload = nullptr;
  uint8_t* ReadBlock = nullptr;
  bool SoundStep = false;                    // tracks went to the driver (closed by Fail)
  bool SoundThread = false;                  // the sound thread may serve the movie's tracks

  // Closes the I/O record if it is open (under the I/O global lock).
  void CloseIo();
  // Stores `message` (unless null) as the error text and undoes everything made so far.
  // Always returns false, so a step can `return ctx.Fail(...)`.
  bool Fail(const char* message);
};

inline constexpr const char* kErrOpening = "Error opening file.";
inline constexpr const char* kErrOutOfMemory = "Out of memory.";
inline constexpr const char* kErrReadingHeader = "Error reading Vexo header.";

// The steps that live in files of their own.
// Opens the requested audio tracks on the installed sound output and arranges who pumps them
// (sets SoundThread). Never fails: tracks that cannot be opened are dropped.
bool OpenSoundTracks(OpenContext& ctx);
// Undoes OpenSoundTracks for an open that fails after it (called by Fail).
void UndoOpenSoundTracks(Movie* m);
// Collects the buffers the video decoder of the file's generation keeps in the movie block: the
// slice seam records (second generation) or the bundle scratch (first generation).
void CollectVideoDecoderBuffers(OpenContext& ctx);
// Sets up what the video decoder of the file's generation needs: colour matrix, slice split and
// the first-generation decoder state.
bool SetupVideoDecoder(OpenContext& ctx);

}  // namespace vexo
