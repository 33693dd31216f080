// The zlib, JPEG and FreeType tables of the plug-in interface. The slots
// hold the libraries' own functions, so plug-ins built against the same headers (zlib.h, the
// IJG 62 jpeglib.h of libjpeg62-turbo, FreeType 2) call them as if they had linked them.
#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H
#include FT_ADVANCES_H

#include "plugins/plug_api_tables.h"

namespace {

// FT_MulFix may be an inline of the header rather than the library's symbol.
FT_Long ftMulFix(FT_Long a, FT_Long b)
{
    // An own function gives the slot an address even where the header supplies only an inline
    // form. Factors are 16.16 fixed point: 0x20000 (2.0) times 0x8000 (0.5) gives 0x10000 (1.0).
    return FT_MulFix(a, b);
}

}  // namespace

// A plug-in finds a function by its position alone, and plug_Slot casts the type away, so the
// compiler cannot notice two entries that were swapped. Keep existing numbers as they are. The
// table needs room for 15 slots.
void plug_FillZlibTable(PluginSlot *t)
{
    // The names with a trailing underscore are the real functions behind zlib.h's inflateInit and
    // deflateInit macros. The macros add the caller's zlib version and z_stream size, which zlib
    // checks before it touches the stream.
    t[0] = plug_Slot(inflateInit_);
    t[1] = plug_Slot(inflate);
    t[2] = plug_Slot(inflateEnd);
    t[3] = plug_Slot(deflateInit_);
    t[4] = plug_Slot(deflate);
    t[5] = plug_Slot(deflateEnd);
    t[6] = plug_Slot(deflateReset);
    t[7] = plug_Slot(deflateParams);
    t[8] = plug_Slot(inflateReset);
    t[9] = plug_Slot(inflateSync);
    t[10] = plug_Slot(inflateInit2_);
    t[11] = plug_Slot(deflateInit2_);
    t[12] = plug_Slot(crc32);
    t[13] = plug_Slot(compress);
    t[14] = plug_Slot(uncompress);
}

void plug_FillJpegTable(PluginSlot *t)
{
    // As with zlib, jpeg_create_decompress is a macro over this function. It passes the caller's
    // library version and structure size, and a mismatch is reported as an error.
    t[0] = plug_Slot(jpeg_CreateDecompress);
    t[1] = plug_Slot(jpeg_read_header);
    t[2] = plug_Slot(jpeg_destroy_decompress);
    // Fills an error manager the plug-in owns. It has to be attached before slot 0 or 8 is called,
    // because creation can already report errors through it.
    t[3] = plug_Slot(jpeg_std_error);
    t[4] = plug_Slot(jpeg_start_decompress);
    t[5] = plug_Slot(jpeg_read_scanlines);
    t[6] = plug_Slot(jpeg_finish_decompress);
    // Meant for the function field of a plug-in's own data source manager as well as for direct
    // calls.
    t[7] = plug_Slot(jpeg_resync_to_restart);
    t[8] = plug_Slot(jpeg_CreateCompress);
    t[9] = plug_Slot(jpeg_finish_compress);
    t[10] = plug_Slot(jpeg_destroy_compress);
    t[11] = plug_Slot(jpeg_start_compress);
    t[12] = plug_Slot(jpeg_set_defaults);
    t[13] = plug_Slot(jpeg_write_scanlines);
    t[14] = plug_Slot(jpeg_set_quality);
    t[15] = plug_Slot(jpeg_set_colorspace);
    t[16] = plug_Slot(jpeg_default_colorspace);
    t[17] = plug_Slot(jpeg_destroy);
    t[18] = plug_Slot(jpeg_abort);
    t[19] = plug_Slot(jpeg_suppress_tables);
    t[20] = plug_Slot(jpeg_write_raw_data);
    t[21] = plug_Slot(jpeg_write_tables);
    t[22] = plug_Slot(jpeg_read_raw_data);
    t[23] = plug_Slot(jpeg_save_markers);
    t[24] = plug_Slot(jpeg_calc_output_dimensions);
}

void plug_FillFreeTypeTable(PluginSlot *t)
{
    t[0] = plug_Slot(FT_Init_FreeType);
    t[1] = plug_Slot(FT_Done_FreeType);
    t[2] = plug_Slot(FT_New_Face);
    // FreeType reads the font from the caller's memory without copying it, so that memory must
    // outlive the face.
    t[3] = plug_Slot(FT_New_Memory_Face);
    t[4] = plug_Slot(FT_Load_Glyph);
    t[5] = plug_Slot(FT_Render_Glyph);
    t[6] = plug_Slot(FT_Get_Glyph);
    t[7] = plug_Slot(FT_Done_Glyph);
    t[8] = plug_Slot(FT_Outline_Transform);
    t[9] = plug_Slot(FT_Outline_Translate);
    t[10] = plug_Slot(FT_Outline_Get_Bitmap);
    t[11] = plug_Slot(FT_Outline_Get_CBox);
    t[12] = plug_Slot(FT_Outline_Decompose);
    t[13] = plug_Slot(FT_Done_Face);
    t[14] = plug_Slot(FT_Get_Char_Index);
    t[15] = plug_Slot(FT_Get_First_Char);
    t[16] = plug_Slot(FT_Get_Next_Char);
    t[17] = plug_Slot(FT_Set_Transform);
    t[18] = plug_Slot(FT_Set_Charmap);
    t[19] = plug_Slot(FT_Set_Char_Size);
    t[20] = plug_Slot(FT_Set_Pixel_Sizes);
    // The one entry here that is a local wrapper and not the library's function.
    t[21] = plug_Slot(ftMulFix);
    t[22] = plug_Slot(FT_Vector_Transform);
    t[23] = plug_Slot(FT_Get_Kerning);
    t[24] = plug_Slot(FT_Get_Sfnt_Table);
    t[25] = plug_Slot(FT_Load_Sfnt_Table);
    t[26] = plug_Slot(FT_Get_X11_Font_Format);
    t[27] = plug_Slot(FT_Get_Name_Index);
    t[28] = plug_Slot(FT_Get_Glyph_Name);
    t[29] = plug_Slot(FT_Select_Charmap);
    t[30] = plug_Slot(FT_Get_Advance);
    t[31] = plug_Slot(FT_Library_Version);
    t[32] = plug_Slot(FT_Outline_Embolden);
    t[33] = plug_Slot(FT_Stroker_New);
    t[34] = plug_Slot(FT_Stroker_Set);
    t[35] = plug_Slot(FT_Stroker_Done);
    t[36] = plug_Slot(FT_Glyph_Stroke);
    t[37] = plug_Slot(FT_Glyph_To_Bitmap);
}
