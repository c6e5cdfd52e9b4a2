#include "driver/backends/universe/boards.h"

#include <array>

namespace tarnwick::backends::universe {
namespace {

constexpr std::array<BoardInfo, 23> kBoards{{
    {1, kXycomPorts, 0, {}},                                        // XVME655
    {2, 0, 0, {}},                                                  // GMSV254
    {3, kVmicBridge, 0, {}},                                        // VMIVME7587
    {4, 0, 0, {}},                                                  // DYNDPC1
    {5, kXycomPorts | kFixedLayout, 0, {}},                         // XVME654
    {6, kSharedInterrupt, 0, {}},                                   // SOL
    {7, kIoRegisters | kNoAssignNeeded | kEthernetAddress, 0, {}},  // CDCCHP5
    {8, kLdgPorts | kNoAssignNeeded, 1, 5u},                        // LDGV5A
    {9, 0, 0, {}},                                                  // ORVP5
    {10, 0, 0, {}},                                                 // DYNDRC1
    {11, kEthernetAddress, 0, {}},                                  // CDCNAP5
    {12, kSbsPorts, 0, {}},                                         // SBSV5B (LINT#1 only with its V5 BIOS)
    {13, kXycomPorts, 0, {}},                                       // XVME653
    {14, kXycomPorts, 0, {}},                                       // XVME653U1
    {15, 0, 0, {}},                                                 // ESI640
    {16, 0, 0, {}},                                                 // ELTA586
    {17, kSharedInterrupt, 0, {}},                                  // ORVP7
    {18, kSharedInterrupt, 5, {}},                                  // MXPX2
    {19, kConcurrentPorts, 0, {}},                                  // CTVPPSE
    {20, kSharedInterrupt, 5, {}},                                  // THLSPNTX3
    {21, kVmicSwapFixed, 0, {}},                                    // VMIVME7740
    {22, kVmicSwapBar | kSharedInterrupt, 0, {}},                   // VMIVME7750
    {23, kSharedInterrupt, 0, {}},                                  // ESI660
}};

}  // namespace

const BoardInfo* board_info(int code) {
    if (code < 1 || code > static_cast<int>(kBoards.size())) return nullptr;
    return &kBoards[static_cast<std::size_t>(code - 1)];
}

}  // namespace tarnwick::backends::universe
