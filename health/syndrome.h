// Memory error locations: the machine families whose memory layout is known,
// and the translation of a memory error's DDR word and ECC syndrome into a
// bank, a board and a SIMM.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

// Set once at start from the system board's compressed identifier.
extern uint8_t isTopsail;
extern uint8_t isCorvina;
extern uint8_t isMarlin;
// Bit b set: bank code b names a bank of its own; clear: it stands for b + 1.
extern uint32_t corvinaMemBankMap;

inline constexpr const char* txtSimmNumbers[3] = {"1st", "2nd", "3rd"};
inline constexpr const char* txtSimmLocation[2] = {"System", "Expansion"};

// Everything a memory error's location is decoded with (the family flags
// and the Corvina bank map) in one word: two decodings of the same words
// agree when their layouts do.
uint64_t MemoryLayout();

// Reads slot 0 function 0 and sets the family flag of its board. 0, or the
// reader's status with the flags untouched.
Status SetMachineType();

// Probes the memory controller for the Corvina bank map (ports 0xC64, 0xC63).
void ProbeCorvinaBankMap();

// The bank code of a DDR word (low 16 bits), or -1 on a machine of no known
// family.
int GetMemoryBank(uint32_t ddr);

// Board and SIMM of a bank code: 0 with *location (0 "System", 1
// "Expansion", 0xFF the system board's own memory) and *simm (1-8, 0xFF not
// identified); 1 when only the bank can be told.
int GetMemoryModule(uint32_t syndrome, int bank, uint8_t* location, uint8_t* simm);

// SIMM position 0-3 from a 16-bit syndrome, or -1.
int get_simm_position(uint32_t syndrome);

// The five ways a memory error is described.
struct MemoryLocation {
  enum class Kind : uint8_t { NoFamily = 1, BankOnly, SystemBoard, BoardAndBank, BoardAndSimm };
  Kind kind = Kind::NoFamily;
  int bank = 0;                // BankOnly: the bank code; BoardAndBank: the bank number
  const char* board = nullptr;  // BoardAndBank, BoardAndSimm
  char ordinal[12] = {};        // BoardAndSimm: "1st", "2nd", "3rd", "4th", ...
};
MemoryLocation DescribeMemoryLocation(uint32_t syndrome, uint32_t ddr);

}  // namespace mvx
