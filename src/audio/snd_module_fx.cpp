// The module player's row and tick effects: reading a row into the four channels, the next row's
// choice (breaks, jumps, loops) and the per-tick pitch, volume, cut and retrigger updates.
#include <algorithm>

#include "audio/snd_module.h"

// One row per finetune nibble, 36 notes each, with periods falling as the pitch rises. Rows 8 to
// 15 hold the lower tunings: row 8 starts at 907, above the 856 of row 0. Each row must stay in
// descending order, since the glissando search in tickPitch takes the first entry not above the
// period.
const int16_t kModPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 340,
     321, 303, 286, 270, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

namespace {

// Half a cycle only; wave() negates the same 32 entries for the second half.
constexpr uint8_t kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                               255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
constexpr uint8_t kInvertSpeed[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// The first and last notes of the finetune-0 row. Tick slides, tone portamento and vibrato are
// held between them.
constexpr int32_t kMinPeriod = 113;
constexpr int32_t kMaxPeriod = 856;

// The note's index in the finetune-0 row, -1 when the period is none of its notes.
int32_t noteIndex(int32_t period)
{
    for (int32_t i = 0; i < 36; ++i)
        if (kModPeriods[0][i] == period)
            return i;
    return -1;
}

// The same note in a finetune row; the row's last note when the period is not a note.
int32_t tunedPeriod(int32_t period, int32_t finetune)
{
    // The period must be a raw one from the pattern, because only row 0 is searched. Period 428 is
    // index 12, so finetune 1 gives 425 and finetune 8 gives 453.
    const int32_t i = noteIndex(period);
    return kModPeriods[finetune & 15][i < 0 ? 35 : i];
}

// Takes a position from 0 to 63 and returns a signed level of about -256 to 255. Forms 1 and 3 are
// both the ramp: it climbs from 0 to 248 at position 31, drops to -256 at position 32 and climbs
// back to -8. Bit 2 of the form is ignored here.
int32_t wave(int32_t form, int32_t pos)
{
    const bool low = pos >= 32;
    switch (form & 3) {
    case 0: return low ? -kSine[pos & 31] : kSine[pos & 31];
    case 2: return low ? -255 : 255;
    default: return low ? pos * 8 - 512 : pos * 8;
    }
}

// Changes only the playing step and leaves the period fields to the caller. Arpeggio and glissando
// depend on this, as they sound a note other than the stored period. While seeking, the step for
// the second rate has to be kept in line as well.
void setStep(ModulePlayer *p, ModuleChannel &c, int32_t period)
{
    c.step = snd_ModuleStep(period, p->internalRate);
    if (p->flags & MODFLAG_SEEKING)
        c.secondStep = snd_ModuleStep(period, p->secondRate);
}

void setTempo(ModulePlayer *p, uint32_t tempo)
{
    p->tempo = uint8_t(tempo);
    // A tick is a 24th of a beat, so a rate of 48000 at tempo 125 gives 2880000 / 3000 = 960
    // samples. The tempo must not be 0; the F effect passes values from 32 up.
    p->samplesPerTick = p->internalRate * 60 / (tempo * 24);
    if (p->flags & MODFLAG_SEEKING)
        p->secondSamplesPerTick = p->secondRate * 60 / (tempo * 24);
}

void invertLoop(ModulePlayer *p, ModuleChannel &c)
{
    // The speed is the high nibble, put there by effect EF; E3 stores its value in the low nibble
    // of the same field.
    const int32_t speed = c.glissInvert / 16;
    if (!speed || !c.sample)
        return;
    c.invertCounter += kInvertSpeed[speed & 15];
    if (c.invertCounter % 8)
        return;
    c.invertCounter = 0;
    // Sample numbers count from 1, and 0 (no sample yet) was turned away above.
    ModuleSample &s = p->samples[c.sample - 1];
    const int64_t loopLength = s.loopLength >> MOD_FRACBITS;
    if (++c.invertPos >= loopLength)
        c.invertPos = 0;
    const int64_t at = (s.loopStart >> MOD_FRACBITS) + c.invertPos;
    if (s.data && at >= 0 && at < (s.length >> MOD_FRACBITS)) {
        // The image is the player's own copy of the file: the effect rewrites its samples.
        auto *bytes = const_cast<int8_t *>(s.data);
        bytes[at] = int8_t(~bytes[at]);
    }
}

// Reads one note in a fixed order: clear what lasts a single row, take the sample, take the note,
// then run the effect. Later steps rely on earlier ones, as the effect may retune or move a note
// that has just been set. Jumps and breaks are only left in nextPosition and nextRow, for
// snd_ModuleReadRow to settle after the last channel.
void readChannel(ModulePlayer *p, ModuleChannel &c, const ModuleNote &n, int32_t channelIndex)
{
    (void)channelIndex;
    const int32_t fx = n.effect;
    const int32_t x = n.paramHigh, y = n.paramLow, xy = n.param;
    int32_t number = n.sample >= 1 && n.sample <= 31 ? n.sample : 0;
    bool keepVolume = false;
    if (number)
        c.lastSample = number;
    else if (n.period && (fx == 0 || fx == 0xC || fx == 0xF) && c.lastSample) {
        // A note without a sample number plays the channel's last sample again, but only beside
        // effects 0, C and F, and at the volume the channel already has.
        number = c.lastSample;
        keepVolume = true;
    }
    // These effects last one row and must be repeated to go on. The speeds, depths and offset kept
    // in their memory fields survive, so a repeat with a zero parameter picks them up.
    c.vibratoOn = c.tremoloOn = 0;
    c.vibratoSpeed = c.tremoloSpeed = 0;
    c.volumeSlide = 0;
    c.slideDelta = 0;
    c.arpeggio = 0;
    c.flags &= ~MODCHAN_TONEPORTA;
    c.retrigInterval = c.retrigCounter = 0;
    // Vibrato leaves outPeriod off the true period. When a row neither continues it nor brings a
    // note, the pitch goes back to c.period.
    if (!n.period && fx != 4 && fx != 6 && c.outPeriod != c.period) {
        c.outPeriod = c.period;
        setStep(p, c, c.period);
    }
    // Pitch effects start on the row's second tick.
    c.flags |= MODCHAN_SKIPPITCH;
    // The new position is collected in a local and stored at the end, so that effect 9 can replace
    // a note's start at 0 and ED can hold the note back.
    int64_t start = c.position;
    if (number) {
        const ModuleSample &s = p->samples[number - 1];
        if (n.period) {
            c.sample = number;
            c.pendingSample = 0;
        } else {
            // Without a note the sounding sample is left in place and the number is only kept as
            // pending, although its volume applies at once.
            c.pendingSample = number;
        }
        if (!keepVolume)
            c.volume = c.outVolume = std::min(s.volume, 63);
        if (n.period) {
            // Must come before the note is tuned below, which reads c.finetune.
            c.finetune = s.finetune;
            start = 0;
        }
    }
    if (n.period) {
        // The raw period is kept beside the tuned one because arpeggio looks it up in row 0, where
        // a tuned value might not be found.
        c.notePeriod = n.period;
        c.vibratoPos = c.tremoloPos = 0;
        // With tone portamento the note is a target and not a new pitch, so the current period
        // stays. The sample restarts only if the row also names one.
        if (fx != 3 && fx != 5) {
            const int32_t period = tunedPeriod(n.period, c.finetune);
            c.period = c.portaTarget = c.outPeriod = period;
            setStep(p, c, period);
            start = 0;
        }
    }
    invertLoop(p, c);

    switch (fx) {
    case 0x0:
        c.arpeggio = xy;
        break;
    case 0x1: c.slideDelta = -xy; break;
    case 0x2: c.slideDelta = xy; break;
    case 0x3:
    case 0x5:
        // A zero parameter keeps the earlier speed, and effect 5 never sets it, since its
        // parameter is a volume slide.
        if (fx == 3 && xy)
            c.portaSpeed = xy;
        if (n.period)
            c.portaTarget = tunedPeriod(n.period, c.finetune);
        if (c.portaSpeed)
            c.flags |= MODCHAN_TONEPORTA;
        // The high nibble slides up and wins over the low one: 0x32 gives +3, 0x02 gives -2.
        if (fx == 5)
            c.volumeSlide = x ? x : -y;
        break;
    case 0x4:
    case 0x6:
        if (fx == 4) {
            // Each nibble has its own memory, so a row may change the speed and keep the depth, or
            // the reverse.
            if (x)
                c.vibratoSpeedMemory = x;
            if (y)
                c.vibratoDepth = y;
        } else {
            c.volumeSlide = x ? x : -y;
        }
        c.vibratoSpeed = c.vibratoSpeedMemory;
        c.vibratoOn = 1;
        break;
    case 0x7:
        if (x)
            c.tremoloSpeedMemory = x;
        // Doubled because the tremolo product is shifted by 8 where vibrato shifts by 7. A depth
        // of 4 peaks at 255 * 8 >> 8 = 7 volume steps.
        if (y)
            c.tremoloDepth2 = y * 2;
        c.tremoloSpeed = c.tremoloSpeedMemory;
        c.tremoloOn = 1;
        break;
    case 0x9:
        // Counts in 256-frame units: 0x10 starts the note at frame 4096, and 0 repeats the last
        // offset. Without a note the sample plays on from where it is.
        if (n.period) {
            if (xy)
                c.offsetMemory = xy * 256;
            start = int64_t(c.offsetMemory) << MOD_FRACBITS;
        }
        break;
    case 0xA: c.volumeSlide = x ? x : -y; break;
    case 0xB: {
        // A position at or past the song's length is its end, like running off the order list.
        const bool back = xy <= p->position;
        p->nextPosition = xy;
        // A break in a lower channel has already chosen the row and must keep it. A break in a
        // higher channel overwrites the 0, so both orders give the same place.
        if (p->nextRow < 0)
            p->nextRow = 0;
        if (back) {
            p->flags |= MODFLAG_ENDED;
            if (p->flags & MODFLAG_STOPATEND)
                p->endCount += 1;
        }
        break;
    }
    case 0xC: c.volume = c.outVolume = std::min(xy, 63); break;
    case 0xD: {
        // The parameter is read as decimal digits: 0x32 means row 32, and 0x64 gives 64, which is
        // past the last row and becomes 0.
        const int32_t r = x * 10 + y;
        p->nextRow = r > 63 ? 0 : r;
        break;
    }
    case 0xE:
        switch (x) {
        case 0x0:
            if (p->flags & MODFLAG_FILTERALLOWED)
                p->filterOn = (y & 1) ? 0 : 1;
            break;
        case 0x1:
            // Applied once as the row is read, unlike effects 1 and 2, which move on the ticks. A
            // smaller period is a higher pitch.
            c.period -= y;
            c.outPeriod = c.period;
            setStep(p, c, c.period);
            break;
        case 0x2:
            c.period += y;
            c.outPeriod = c.period;
            setStep(p, c, c.period);
            break;
        case 0x3: c.glissInvert = y; break;
        case 0x4: c.vibratoWave = y; break;
        case 0x5:
            if (n.period) {
                // Replaces the sample's own finetune, so the note tuned above has to be looked up
                // again in the new row.
                c.finetune = y;
                const int32_t period = tunedPeriod(n.period, y);
                c.period = c.portaTarget = c.outPeriod = period;
                setStep(p, c, period);
            }
            break;
        case 0x6:
            if (!y) {
                // The start row cannot move while a loop is running.
                if (!c.loopState)
                    c.loopStartRow = p->row;
            } else {
                // The count is loaded on the first pass only. With y = 2 the first two visits jump
                // back, leaving 1 and then 0, and the third clears the state and goes on, so the
                // rows play three times.
                if (!c.loopState) {
                    c.loopCount = y;
                    c.loopState = 1;
                }
                if (c.loopCount > 0) {
                    c.loopCount -= 1;
                    // The position must be given too: a row alone would send snd_ModuleReadRow on
                    // to the next position.
                    p->nextPosition = p->position;
                    p->nextRow = c.loopStartRow;
                } else {
                    c.loopState = 0;
                }
            }
            break;
        case 0x7: c.tremoloWave = y; break;
        case 0x9:
            // No interval, no retrigger: 0 would mean every tick or never.
            c.retrigInterval = c.retrigCounter = y;
            break;
        case 0xA: c.volume = c.outVolume = std::min(c.volume + y, 63); break;
        case 0xB: c.volume = c.outVolume = std::max(c.volume - y, 0); break;
        case 0xC: c.cutCounter = y; break;
        case 0xD:
            if (n.period && y) {
                // The note waits in silence for its tick.
                c.retrigCounter = y;
                // An interval of 0 makes this a single start, because snd_ModuleTickEffects
                // reloads the counter from it.
                c.retrigInterval = 0;
                start = -1;
            }
            break;
        case 0xE: p->patternDelay = uint8_t(y); break;
        case 0xF: c.glissInvert = y * 16; break;
        default: break;
        }
        break;
    case 0xF:
        // One effect with three meanings: 0 ends the song, 1 to 31 set the ticks' speed value, and
        // 32 and up set the tempo.
        if (xy == 0) {
            p->flags |= MODFLAG_ENDED;
            if (p->flags & MODFLAG_STOPATEND)
                p->endCount += 1;
        } else if (xy < 32) {
            p->speed = uint8_t(xy);
        } else {
            setTempo(p, uint32_t(xy));
        }
        break;
    default: break;
    }
    c.position = start;
}

// Runs one pitch effect per tick, with slides ahead of arpeggio and arpeggio ahead of vibrato. The
// first call after a row is read only clears the skip flag.
void tickPitch(ModulePlayer *p, ModuleChannel &c)
{
    if (c.flags & MODCHAN_SKIPPITCH) {
        c.flags &= ~MODCHAN_SKIPPITCH;
        return;
    }
    if (c.slideDelta || (c.flags & MODCHAN_TONEPORTA)) {
        int32_t period = c.outPeriod;
        if (c.slideDelta) {
            period += c.slideDelta;
        } else if (period < c.portaTarget) {
            // The limit stops the slide exactly on its target: from 428 to 404 at speed 10 it
            // passes 418 and 408, then lands on 404.
            period = std::min(period + c.portaSpeed, c.portaTarget);
        } else if (period > c.portaTarget) {
            period = std::max(period - c.portaSpeed, c.portaTarget);
        }
        period = std::clamp(period, kMinPeriod, kMaxPeriod);
        c.period = c.outPeriod = period;
        // Only the sounding step is rounded to a note, while the stored period keeps sliding
        // smoothly. In row 0 a period of 420 sounds as 404, the first entry not above it.
        if (c.glissInvert) {
            const int16_t *row = kModPeriods[c.finetune & 15];
            int32_t note = row[35];
            for (int32_t i = 0; i < 36; ++i)
                if (row[i] <= period) {
                    note = row[i];
                    break;
                }
            setStep(p, c, note);
        } else {
            setStep(p, c, period);
        }
    } else if (c.arpeggio) {
        const int32_t base = noteIndex(c.notePeriod);
        if (base < 0)
            return;
        // Cycles through the note, the high nibble and the low nibble. Parameter 0x47 on period
        // 428 (index 12) sounds indexes 12, 16 and 19, which are 428, 339 and 285 in row 0. Sums
        // past the table stay on its last note.
        const int32_t phase = p->tick % 3;
        const int32_t add = phase == 1 ? c.arpeggio >> 4 : phase == 2 ? c.arpeggio & 15 : 0;
        setStep(p, c, kModPeriods[c.finetune & 15][std::min(base + add, 35)]);
    } else if (c.vibratoOn) {
        // Arithmetic shift: the wave is signed.
        const int32_t period = c.period + ((wave(c.vibratoWave, c.vibratoPos) * c.vibratoDepth) >> 7);
        // The swing is measured from c.period, which is left unchanged, so vibrato cannot drift.
        c.outPeriod = std::clamp(period, kMinPeriod, kMaxPeriod);
        c.vibratoPos = (c.vibratoPos + c.vibratoSpeed) & 63;
        setStep(p, c, c.outPeriod);
    }
}

}  // namespace

void snd_ModuleReadRow(ModulePlayer *p)
{
    const ModuleNote *notes =
        p->patterns + (size_t(p->order[p->position]) * MOD_ROWS + p->row) * MOD_CHANNELS;
    p->breakRow = 0;
    // -1 stands for no request, as 0 is a valid position and row. Channels are read in rising
    // order, so a later one can overwrite an earlier request.
    p->nextPosition = -1;
    p->nextRow = -1;
    for (uint32_t i = 0; i < MOD_CHANNELS; ++i)
        readChannel(p, p->channels[i], notes[i], int32_t(i));
    int32_t position = p->position;
    uint8_t row;
    // A row alone (break) goes to the following position; a position alone would start at row 0.
    if (p->nextPosition >= 0 || p->nextRow >= 0) {
        row = uint8_t(p->nextRow >= 0 ? p->nextRow : 0);
        position = p->nextPosition >= 0 ? p->nextPosition : position + 1;
    } else {
        row = uint8_t((p->row + 1) % MOD_ROWS);
        if (row == 0)
            position += 1;
    }
    // Checked while position is still a full integer, before it is narrowed and used as an index
    // into the order list. The song wraps to position 0 but keeps the chosen row.
    if (position >= p->songLength) {
        position = 0;
        p->flags |= MODFLAG_ENDED;
        p->endCount += 1;
    }
    snd_ModuleSetPlace(p, uint8_t(position), row);
}

void snd_ModuleTickEffects(ModulePlayer *p)
{
    for (ModuleChannel &c : p->channels) {
        tickPitch(p, c);
        // Not covered by the skip flag, which holds back pitch only, so the slide acts on every
        // call.
        if (c.volumeSlide)
            c.volume = std::clamp(c.volume + c.volumeSlide, 0, 63);
        if (c.tremoloOn) {
            // Tremolo alters only the output volume; c.volume stays as the centre it swings
            // around.
            const int32_t v = c.volume + ((wave(c.tremoloWave, c.tremoloPos) * c.tremoloDepth2) >> 8);
            c.outVolume = std::clamp(v, 0, 63);
            c.tremoloPos = (c.tremoloPos + c.tremoloSpeed) & 63;
        } else {
            c.outVolume = c.volume;
        }
        // Both volumes are cleared, because the next tick would otherwise restore outVolume from
        // c.volume.
        if (c.cutCounter > 0 && --c.cutCounter == 0)
            c.volume = c.outVolume = 0;
        // With E93 the sample restarts on the third, sixth and ninth call. For a delayed note this
        // is where position leaves -1 and playing begins.
        if (c.retrigCounter > 0 && --c.retrigCounter == 0) {
            c.position = 0;
            c.retrigCounter = c.retrigInterval;
        }
    }
}
