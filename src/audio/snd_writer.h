// Sound writers: a sound file written in one go or block by block, as RIFF WAVE (format 0), IFF
// 8SVX/16SV (format 1) or the format of a sample-saver plug-in (any other id).
#pragma once

#include <cstdint>

#include "plugins/mvp_plugin.h"

struct UserTag;

enum SoundWriterFormat : uint32_t {
    SNDFMT_WAVE = 0,
    SNDFMT_SVX = 1,
};

struct SoundWriter {
    void *handle;  // the built-in writer, or the plug-in's stream handle
    uint32_t format;
    char name[1024];
    char adapter[256];
    uint32_t streaming;
    PluginBase *saver;
    MvpSampleSaveBlock block;
};

// 0 with the writer, ERR_MEM, the built-in writers' codes (ERR_WRITEFILE, ERR_WRITE),
// ERR_UNKNOWNSMPOUT for an id no enabled saver offers, ERR_SAVESAMPLE when the saver refuses the
// stream. flags are the SampleFlag bits of the frames that will be written.
int32_t snd_CreateSoundWriter(const char *name, const char *adapterList, UserTag *userTags, uint32_t format,
                              uint32_t rate, uint32_t channels, uint32_t bits, int32_t bitRate, int32_t quality,
                              uint32_t streaming, uint32_t flags, SoundWriter **writer);
// Writes interleaved frames; 0 or an error code (ERR_SAVESAMPLE when a one-call saver refuses).
int32_t snd_WriteSound(SoundWriter *writer, const void *data, uint32_t bytes);
// Completes the file and frees the writer in every case; the finish step's result.
int32_t snd_CloseSoundWriter(SoundWriter *writer);
