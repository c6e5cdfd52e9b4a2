#pragma once
// Geometry and fixed contents of the V drive's FAT12 image: 128 sectors of 512
// bytes, 2 sectors per cluster, one FAT, a 32-entry root directory, data from
// sector 4 (cluster 2).

#include <cstddef>
#include <cstdint>

namespace tarnwick::vdrive {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kSectorCount = 128;
inline constexpr std::size_t kImageSize = kSectorSize * kSectorCount;  // 10000h
inline constexpr std::size_t kSectorsPerCluster = 2;
inline constexpr std::size_t kClusterSize = kSectorSize * kSectorsPerCluster;
inline constexpr std::size_t kFatOffset = 1 * kSectorSize;
inline constexpr std::size_t kRootOffset = 2 * kSectorSize;
inline constexpr std::size_t kRootEntries = 32;
inline constexpr std::size_t kDataOffset = 4 * kSectorSize;
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::uint16_t kFirstCluster = 2;
inline constexpr std::uint16_t kLastCluster =
    static_cast<std::uint16_t>(kFirstCluster + (kImageSize - kDataOffset) / kClusterSize - 1);
// Directory clusters added for open resources come from here upward.
inline constexpr std::uint16_t kFirstGrowthCluster = 35;

inline constexpr std::uint32_t kCylinders = 2;
inline constexpr std::uint32_t kTracksPerCylinder = 2;
inline constexpr std::uint32_t kSectorsPerTrack = 32;

// The fixed serial number in the boot record; the assistant's V drive test
// compares it, so both sides take it from here.
inline constexpr std::uint32_t kVolumeSerialNumber = 0x1989'0731u;
inline constexpr char kVolumeLabel[] = "Q7-TARNWICK";  // root entry 0
inline constexpr char kBootLabel[] = "Tarnwick   ";    // boot record, 11 bytes
inline constexpr char kOemName[] = "Q7Works ";

// Every entry is dated 31 July 1989, 17:31:00.
inline constexpr std::uint16_t kFixedTime = 0x8BE0;
inline constexpr std::uint16_t kFixedDate = 0x12FF;
inline constexpr std::uint8_t kCreationTenths = 5;

// Directory entry attributes.
inline constexpr std::uint8_t kAttrVolume = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::uint8_t kDeletedMark = 0xE5;
// Case flags of byte 12: base / extension stored upper-case, shown lower-case.
inline constexpr std::uint8_t kLowerBase = 0x08;
inline constexpr std::uint8_t kLowerExtension = 0x10;

// Root entries 1-5 are the service directories in this order, at clusters 3-7.
inline constexpr char kServiceLetters[] = "MVSIH";
inline constexpr std::size_t kAboutEntry = 6;
inline constexpr std::size_t kLogEntry = 7;

// The V-drive kinds a request record carries: 1-5 a service directory's
// entry, 6 and 7 the size of the about or log file.
inline constexpr int kKindAbout = 6;
inline constexpr int kKindLog = 7;

inline constexpr std::size_t cluster_offset(std::uint16_t cluster) {
    return kDataOffset + (static_cast<std::size_t>(cluster) - kFirstCluster) * kClusterSize;
}

}  // namespace tarnwick::vdrive
