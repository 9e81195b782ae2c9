// The ZIP format's record signatures and sizes, shared by the program's own look into
// archives and its writer.
//
// Thread contract: constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marivell::zip_format {

constexpr uint32_t LOCAL_HEADER = 0x04034b50;
constexpr uint32_t DIRECTORY_RECORD = 0x02014b50;
constexpr uint32_t END_RECORD = 0x06054b50;
constexpr uint32_t END_RECORD_64 = 0x06064b50;
constexpr uint32_t END_LOCATOR_64 = 0x07064b50;
constexpr size_t DIRECTORY_RECORD_SIZE = 46;
constexpr size_t END_RECORD_SIZE = 22;
// The host system in the high byte of "version made by"; its entries keep their Unix mode
// in the high half of the external attributes.
constexpr unsigned MADE_ON_UNIX = 3;

}  // namespace marivell::zip_format
