#pragma once
// What every program of the system does once, before its first load or save:
// the facade knows no format until the format folders register their rows,
// and the image library installs no LZW coder of its own, so TIFF pages with
// LZW compression read and write only after this.

namespace vellora {

// Registers every format's row (again, harmlessly, when called twice) and
// installs the TIFF LZW decoder and encoder as the defaults that every
// parameter record made afterwards starts with.
void StartImageIO();

} // namespace vellora
