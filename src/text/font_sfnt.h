// The sfnt containers installed fonts come in: the names of one face, the faces of a TrueType
// collection and of a Mac resource-fork font (.dfont), and a face of a collection copied out as
// a font file of its own.
#pragma once

#include <cstdint>

struct FileHandle;

// Longest name string a face may hold: a longer one makes the face unreadable.
constexpr uint32_t FONT_SFNT_MAX_NAME = 511;

// Reads the family (name id 1) and the style (name id 2) of the face whose table directory starts
// where the file stands; table offsets count from base (0 for a plain file or a collection, whose
// offsets count from the file's start; a .dfont face's data offset). The strings are decoded into
// the current encoding and cut to the outputs' sizes at a character's end. 1, or 0 for a face
// that is no sfnt, has no name table, cannot be read whole, or holds a name of more than
// FONT_SFNT_MAX_NAME bytes.
int32_t font_ReadSfntNames(FileHandle *h, char *family, uint32_t familySize, char *style, uint32_t styleSize,
                           uint32_t base);

// Told of each face a walk finds: where its table directory starts and, for a .dfont block, the
// block's length (0 for a collection face).
using FontFaceVisitor = void (*)(void *context, uint32_t offset, uint32_t length);

// The faces of a TrueType collection ("ttcf", version, count, one u32 directory offset per face),
// in the order listed: the number visited; 0 when the file is no collection or its count does not
// fit in it.
uint32_t font_WalkCollection(FileHandle *h, FontFaceVisitor visit, void *context);
// The blocks of a .dfont's data area, a sequence of {u32 length, data} from offset 256, up to the
// first block that does not fit in the file: the number visited. Each visit names the data
// behind the length word.
uint32_t font_WalkDfont(FileHandle *h, FontFaceVisitor visit, void *context);

// Writes the collection face whose table directory lies at directory to out as a font of its own:
// the directory, then each table's data in directory order with its offset rewritten to where it
// landed. 1, or 0 when the directory or a table does not fit in the collection, or a read or a
// write fails (out then holds a part).
int32_t font_WriteSfntFace(FileHandle *in, uint32_t directory, FileHandle *out);
