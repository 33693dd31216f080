// The catalogue of the fonts installed where the player looks for them.
#pragma once

// Frees every entry; the next use builds the catalogue again.
void font_FreeCatalogue();
