// The codec's constant tables.
#include "internal/sort.h"
#include "internal/tables.h"

namespace zdx {

// Generated: entry i is the CRC register after byte i, placed in the top 8 bits of a zero
// register, has been shifted through 8 steps of the polynomial 0x04C11DB7 (most significant bit
// first: shift left, and XOR the polynomial whenever a 1 falls out of bit 31).
constexpr uint32_t crc32Table[256] = {
    0x00000000u, 0x04C11DB7u, 0x09823B6Eu, 0x0D4326D9u,
    0x130476DCu, 0x17C56B6Bu, 0x1A864DB2u, 0x1E475005u,
    0x2608EDB8u, 0x22C9F00Fu, 0x2F8AD6D6u, 0x2B4BCB61u,
    0x350C9B64u, 0x31CD86D3u, 0x3C8EA00Au, 0x384FBDBDu,
    0x4C11DB70u, 0x48D0C6C7u, 0x4593E01Eu, 0x4152FDA9u,
    0x5F15ADACu, 0x5BD4B01Bu, 0x569796C2u, 0x52568B75u,
    0x6A1936C8u, 0x6ED82B7Fu, 0x639B0DA6u, 0x675A1011u,
    0x791D4014u, 0x7DDC5DA3u, 0x709F7B7Au, 0x745E66CDu,
    0x9823B6E0u, 0x9CE2AB57u, 0x91A18D8Eu, 0x95609039u,
    0x8B27C03Cu, 0x8FE6DD8Bu, 0x82A5FB52u, 0x8664E6E5u,
    0xBE2B5B58u, 0xBAEA46EFu, 0xB7A96036u, 0xB3687D81u,
    0xAD2F2D84u, 0xA9EE3033u, 0xA4AD16EAu, 0xA06C0B5Du,
    0xD4326D90u, 0xD0F37027u, 0xDDB056FEu, 0xD9714B49u,
    0xC7361B4Cu, 0xC3F706FBu, 0xCEB42022u, 0xCA753D95u,
    0xF23A8028u, 0xF6FB9D9Fu, 0xFBB8BB46u, 0xFF79A6F1u,
    0xE13EF6F4u, 0xE5FFEB43u, 0xE8BCCD9Au, 0xEC7DD02Du,
    0x34867077u, 0x30476DC0u, 0x3D044B19u, 0x39C556AEu,
    0x278206ABu, 0x23431B1Cu, 0x2E003DC5u, 0x2AC12072u,
    0x128E9DCFu, 0x164F8078u, 0x1B0CA6A1u, 0x1FCDBB16u,
    0x018AEB13u, 0x054BF6A4u, 0x0808D07Du, 0x0CC9CDCAu,
    0x7897AB07u, 0x7C56B6B0u, 0x71159069u, 0x75D48DDEu,
    0x6B93DDDBu, 0x6F52C06Cu, 0x6211E6B5u, 0x66D0FB02u,
    0x5E9F46BFu, 0x5A5E5B08u, 0x571D7DD1u, 0x53DC6066u,
    0x4D9B3063u, 0x495A2DD4u, 0x44190B0Du, 0x40D816BAu,
    0xACA5C697u, 0xA864DB20u, 0xA527FDF9u, 0xA1E6E04Eu,
    0xBFA1B04Bu, 0xBB60ADFCu, 0xB6238B25u, 0xB2E29692u,
    0x8AAD2B2Fu, 0x8E6C3698u, 0x832F1041u, 0x87EE0DF6u,
    0x99A95DF3u, 0x9D684044u, 0x902B669Du, 0x94EA7B2Au,
    0xE0B41DE7u, 0xE4750050u, 0xE9362689u, 0xEDF73B3Eu,
    0xF3B06B3Bu, 0xF771768Cu, 0xFA325055u, 0xFEF34DE2u,
    0xC6BCF05Fu, 0xC27DEDE8u, 0xCF3ECB31u, 0xCBFFD686u,
    0xD5B88683u, 0xD1799B34u, 0xDC3ABDEDu, 0xD8FBA05Au,
    0x690CE0EEu, 0x6DCDFD59u, 0x608EDB80u, 0x644FC637u,
    0x7A089632u, 0x7EC98B85u, 0x738AAD5Cu, 0x774BB0EBu,
    0x4F040D56u, 0x4BC510E1u, 0x46863638u, 0x42472B8Fu,
    0x5C007B8Au, 0x58C1663Du, 0x558240E4u, 0x51435D53u,
    0x251D3B9Eu, 0x21DC2629u, 0x2C9F00F0u, 0x285E1D47u,
    0x36194D42u, 0x32D850F5u, 0x3F9B762Cu, 0x3B5A6B9Bu,
    0x0315D626u, 0x07D4CB91u, 0x0A97ED48u, 0x0E56F0FFu,
    0x1011A0FAu, 0x14D0BD4Du, 0x19939B94u, 0x1D528623u,
    0xF12F560Eu, 0xF5EE4BB9u, 0xF8AD6D60u, 0xFC6C70D7u,
    0xE22B20D2u, 0xE6EA3D65u, 0xEBA91BBCu, 0xEF68060Bu,
    0xD727BBB6u, 0xD3E6A601u, 0xDEA580D8u, 0xDA649D6Fu,
    0xC423CD6Au, 0xC0E2D0DDu, 0xCDA1F604u, 0xC960EBB3u,
    0xBD3E8D7Eu, 0xB9FF90C9u, 0xB4BCB610u, 0xB07DABA7u,
    0xAE3AFBA2u, 0xAAFBE615u, 0xA7B8C0CCu, 0xA379DD7Bu,
    0x9B3660C6u, 0x9FF77D71u, 0x92B45BA8u, 0x9675461Fu,
    0x8832161Au, 0x8CF30BADu, 0x81B02D74u, 0x857130C3u,
    0x5D8A9099u, 0x594B8D2Eu, 0x5408ABF7u, 0x50C9B640u,
    0x4E8EE645u, 0x4A4FFBF2u, 0x470CDD2Bu, 0x43CDC09Cu,
    0x7B827D21u, 0x7F436096u, 0x7200464Fu, 0x76C15BF8u,
    0x68860BFDu, 0x6C47164Au, 0x61043093u, 0x65C52D24u,
    0x119B4BE9u, 0x155A565Eu, 0x18197087u, 0x1CD86D30u,
    0x029F3D35u, 0x065E2082u, 0x0B1D065Bu, 0x0FDC1BECu,
    0x3793A651u, 0x3352BBE6u, 0x3E119D3Fu, 0x3AD08088u,
    0x2497D08Du, 0x2056CD3Au, 0x2D15EBE3u, 0x29D4F654u,
    0xC5A92679u, 0xC1683BCEu, 0xCC2B1D17u, 0xC8EA00A0u,
    0xD6AD50A5u, 0xD26C4D12u, 0xDF2F6BCBu, 0xDBEE767Cu,
    0xE3A1CBC1u, 0xE760D676u, 0xEA23F0AFu, 0xEEE2ED18u,
    0xF0A5BD1Du, 0xF464A0AAu, 0xF9278673u, 0xFDE69BC4u,
    0x89B8FD09u, 0x8D79E0BEu, 0x803AC667u, 0x84FBDBD0u,
    0x9ABC8BD5u, 0x9E7D9662u, 0x933EB0BBu, 0x97FFAD0Cu,
    0xAFB010B1u, 0xAB710D06u, 0xA6322BDFu, 0xA2F33668u,
    0xBCB4666Du, 0xB8757BDAu, 0xB5365D03u, 0xB1F740B4u,
};

// The randomisation table: 512 interval lengths between 50 and 999. Generated: entries 0-7 are
// 619, 720, 127, 481, 931, 816, 813, 233 and entries 508-511 are 858, 364, 936, 638; the 500
// entries between come from x = 20261211, then for each entry x = (1103515245 * x + 12345) mod 2^31
// and the value 50 + ((x >> 8) mod 950). This table is part of the format: a randomised block
// written with any other table fails its block checksum here.
const int32_t rNums[kRandTableSize] = {
    619, 720, 127, 481, 931, 816, 813, 233, 603, 240, 227, 294, 255, 845, 880, 932,
    476, 451, 153, 931, 821, 484, 428, 95, 261, 912, 737, 565, 669, 301, 152, 932,
    697, 464, 151, 194, 459, 113, 327, 477, 96, 105, 192, 370, 780, 203, 252, 976,
    938, 505, 872, 51, 185, 687, 777, 741, 679, 587, 333, 427, 434, 146, 791, 174,
    175, 645, 979, 829, 865, 926, 629, 863, 746, 968, 879, 783, 614, 104, 575, 676,
    698, 440, 113, 918, 61, 828, 710, 689, 543, 250, 348, 394, 454, 769, 403, 512,
    488, 846, 858, 789, 104, 324, 606, 72, 97, 483, 971, 193, 994, 917, 196, 466,
    659, 333, 355, 480, 574, 341, 208, 892, 440, 540, 100, 58, 816, 274, 206, 284,
    884, 277, 299, 337, 570, 173, 101, 84, 935, 52, 308, 287, 749, 164, 144, 388,
    943, 642, 570, 828, 906, 562, 139, 122, 392, 989, 797, 570, 667, 458, 87, 502,
    570, 211, 973, 759, 352, 330, 689, 260, 521, 291, 412, 731, 615, 227, 543, 308,
    55, 715, 785, 132, 577, 87, 148, 664, 813, 232, 146, 952, 867, 381, 931, 404,
    199, 188, 202, 585, 507, 763, 190, 844, 196, 80, 463, 529, 197, 424, 813, 218,
    796, 64, 805, 650, 711, 148, 446, 504, 169, 977, 80, 514, 282, 786, 278, 218,
    701, 535, 55, 317, 631, 600, 686, 306, 736, 880, 588, 463, 902, 615, 742, 991,
    220, 999, 318, 610, 221, 618, 555, 820, 383, 72, 925, 128, 224, 217, 794, 297,
    331, 60, 695, 443, 658, 871, 503, 956, 458, 735, 908, 437, 776, 230, 687, 887,
    847, 402, 478, 428, 902, 943, 459, 822, 808, 229, 154, 220, 334, 372, 525, 713,
    690, 995, 786, 681, 636, 816, 436, 480, 485, 376, 995, 557, 211, 82, 729, 103,
    399, 694, 637, 398, 432, 892, 812, 904, 966, 524, 934, 986, 371, 857, 634, 409,
    698, 360, 156, 518, 324, 735, 378, 296, 641, 807, 634, 892, 447, 773, 778, 647,
    789, 555, 662, 151, 950, 345, 635, 226, 878, 715, 183, 901, 749, 740, 950, 355,
    509, 715, 933, 56, 225, 713, 893, 155, 926, 130, 856, 550, 643, 378, 687, 875,
    518, 942, 630, 883, 913, 976, 141, 405, 413, 97, 733, 221, 945, 473, 289, 503,
    661, 768, 492, 740, 655, 322, 372, 585, 882, 195, 157, 824, 918, 451, 141, 219,
    156, 429, 69, 599, 275, 769, 754, 769, 365, 442, 116, 545, 770, 401, 152, 305,
    75, 664, 952, 720, 885, 925, 104, 553, 852, 166, 399, 770, 772, 130, 446, 893,
    772, 194, 404, 659, 796, 668, 667, 877, 430, 207, 827, 285, 474, 982, 598, 397,
    586, 67, 83, 766, 844, 88, 991, 751, 99, 321, 476, 898, 992, 455, 952, 595,
    649, 823, 830, 77, 248, 669, 647, 437, 580, 432, 65, 365, 429, 773, 155, 613,
    938, 918, 510, 986, 468, 129, 921, 205, 581, 777, 855, 538, 799, 352, 621, 538,
    355, 648, 533, 379, 950, 877, 556, 125, 552, 421, 720, 97, 858, 364, 936, 638,
};

// Shell sort increments: each is three times the previous plus one.
const int32_t incs[14] = {1,     4,      13,     40,     121,     364,     1093,
                          3280,  9841,   29524,  88573,  265720,  797161,  2391484};

namespace {

// crcSlices[k][b]: the register after byte b and then k zero bytes, from a zero register. Eight
// bytes then take eight independent lookups instead of eight lookups that wait on each other.
struct CrcSlices {
  // Indexed by how many bytes of an 8-byte group follow a byte: the first byte of a group uses row
  // 7 and the last uses row 0.
  uint32_t t[8][256];
  // Zeroing all of t with t{} gives every element a value before any is read, which a
  // constant-evaluated constructor needs before the rows can be filled from one another.
  constexpr CrcSlices() : t{} {
    // Row 0 is the one-byte table unchanged: a byte followed by no zero bytes.
    for (int b = 0; b < 256; ++b) t[0][b] = crc32Table[b];
    for (int k = 1; k < 8; ++k) {
      // Feeding one zero byte into a register r is (r << 8) ^ crc32Table[r >> 24], the MSB-first
      // step with a zero input, so row k is row k - 1 advanced one byte. For example, t[1][1] =
      // (0x04C11DB7 << 8) ^ crc32Table[0x04] = 0xC11DB700 ^ 0x130476DC = 0xD219C1DC.
      for (int b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    }
  }
};

// Being constexpr, the whole 8 x 256 table is computed while compiling, so no initialisation runs
// at startup and no other static's order of construction matters.
constexpr CrcSlices crcSlices;

// The first byte goes to the top bits, matching the MSB-first register, where a new byte meets
// bits 31 to 24. The bytes are read one at a time, so p needs no alignment.
inline uint32_t bigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// Eight bytes are taken per step with table lookups; fewer than eight left at the end go one at a
// time through updateCRC. On n == 0 the register is left unchanged.
void updateCRCSpan(uint32_t& globalCrc, const uint8_t* p, size_t n) {
  const auto& t = crcSlices.t;
  // The register is kept in a local while the bytes are read, and globalCrc is written only once,
  // after the last byte.
  uint32_t crc = globalCrc;
  // Testing n >= 8 before subtracting keeps the unsigned n from wrapping below zero.
  for (; n >= 8; n -= 8, p += 8) {
    // The 32-bit register reaches only the next four bytes, so it is XORed into them once. By the
    // linearity of the CRC, the eight bytes can then be looked up as if they started from a zero
    // register.
    const uint32_t a = crc ^ bigEndian32(p);
    // The second word lies beyond the register's reach and enters unchanged.
    const uint32_t b = bigEndian32(p + 4);
    // Each byte's lookup uses the row for the number of bytes after it in the group (7 for a's top
    // byte, down to 0 for b's low byte). XOR adds up their contributions, and none of the eight
    // loads waits on another. For example, a's top byte still has seven bytes to pass through,
    // hence t[7].
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFFu] ^ t[5][(a >> 8) & 0xFFu] ^ t[4][a & 0xFFu] ^
          t[3][b >> 24] ^ t[2][(b >> 16) & 0xFFu] ^ t[1][(b >> 8) & 0xFFu] ^ t[0][b & 0xFFu];
  }
  // The fewer than eight bytes left are done one at a time; this is also the only path for a span
  // shorter than eight bytes.
  for (; n > 0; --n) updateCRC(crc, *p++);
  globalCrc = crc;
}

}  // namespace zdx
