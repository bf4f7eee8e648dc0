// Line settings of a serial port as the instruments' tools describe them.
//
// The enumerations keep the values they have in the settings file "ComData.cfg" and in every
// caller (a baud index n is what ChangeBaudrate takes), V24ParameterTag is that file's one
// 48-byte record, and DCB / COMMTIMEOUTS are the small state blocks the port component keeps for
// an open line: what the user asked for, independent of what a given Linux device accepts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comport {

// Port index; value n is the port "COM" followed by n+1.
enum ComTag : std::int32_t {
    Com__1 = 0,
    Com__2 = 1,
    Com__3 = 2,
    Com__4 = 3,
    Com__5 = 4,
    Com__6 = 5,
    Com__7 = 6,
    Com__8 = 7,
    Com__9 = 8,
    Com_10 = 9,
    Com_11 = 10,
    Com_12 = 11,
    Com_13 = 12,
    Com_14 = 13,
    Com_15 = 14,
    Com_16 = 15,
    Com_17 = 16,
    Com_18 = 17,
    Com_19 = 18,
    Com_20 = 19,
    Com_21 = 20,
    Com_22 = 21,
    Com_23 = 22,
    Com_24 = 23,
    Com_25 = 24,
    Com_26 = 25,
    Com_27 = 26,
    Com_28 = 27,
    Com_29 = 28,
    Com_30 = 29,
    Com_31 = 30,
    Com_32 = 31,
    Com_33 = 32,
    Com_34 = 33,
    Com_35 = 34,
    Com_36 = 35,
    Com_37 = 36,
    Com_38 = 37,
    Com_39 = 38,
    Com_40 = 39,
    Com_41 = 40,
    Com_42 = 41,
    Com_43 = 42,
    Com_44 = 43,
    Com_45 = 44,
    Com_46 = 45,
    Com_47 = 46,
    Com_48 = 47,
    Com_49 = 48,
    Com_50 = 49,
    Com_51 = 50,
    Com_52 = 51,
    Com_53 = 52,
    Com_54 = 53,
    Com_55 = 54,
    Com_56 = 55,
    Com_57 = 56,
    Com_58 = 57,
    Com_59 = 58,
    Com_60 = 59,
    Com_61 = 60,
    Com_62 = 61,
    Com_63 = 62,
    Com_64 = 63,
    Com_65 = 64,
    Com_66 = 65,
    Com_67 = 66,
    Com_68 = 67,
    Com_69 = 68,
    Com_70 = 69,
    Com_71 = 70,
    Com_72 = 71,
    Com_73 = 72,
    Com_74 = 73,
    Com_75 = 74,
    Com_76 = 75,
    Com_77 = 76,
    Com_78 = 77,
    Com_79 = 78,
    Com_80 = 79,
    Com_81 = 80,
    Com_82 = 81,
    Com_83 = 82,
    Com_84 = 83,
    Com_85 = 84,
    Com_86 = 85,
    Com_87 = 86,
    Com_88 = 87,
    Com_89 = 88,
    Com_90 = 89,
    Com_91 = 90,
    Com_92 = 91,
    Com_93 = 92,
    Com_94 = 93,
    Com_95 = 94,
    Com_96 = 95,
    Com_97 = 96,
    Com_98 = 97,
    Com_99 = 98,
    Com100 = 99,
    Com101 = 100,
    Com102 = 101,
    Com103 = 102,
    Com104 = 103,
    Com105 = 104,
    Com106 = 105,
    Com107 = 106,
    Com108 = 107,
    Com109 = 108,
    Com110 = 109,
    Com111 = 110,
    Com112 = 111,
    Com113 = 112,
    Com114 = 113,
    Com115 = 114,
    Com116 = 115,
    Com117 = 116,
    Com118 = 117,
    Com119 = 118,
    Com120 = 119,
    Com121 = 120,
    Com122 = 121,
    Com123 = 122,
    Com124 = 123,
    Com125 = 124,
    Com126 = 125,
    Com127 = 126,
    Com128 = 127,
    Com129 = 128,
    Com130 = 129,
    Com131 = 130,
    Com132 = 131,
    Com133 = 132,
    Com134 = 133,
    Com135 = 134,
    Com136 = 135,
    Com137 = 136,
    Com138 = 137,
    Com139 = 138,
    Com140 = 139,
    Com141 = 140,
    Com142 = 141,
    Com143 = 142,
    Com144 = 143,
    Com145 = 144,
    Com146 = 145,
    Com147 = 146,
    Com148 = 147,
    Com149 = 148,
    Com150 = 149,
    Com151 = 150,
    Com152 = 151,
    Com153 = 152,
    Com154 = 153,
    Com155 = 154,
    Com156 = 155,
    Com157 = 156,
    Com158 = 157,
    Com159 = 158,
    Com160 = 159,
    Com161 = 160,
    Com162 = 161,
    Com163 = 162,
    Com164 = 163,
    Com165 = 164,
    Com166 = 165,
    Com167 = 166,
    Com168 = 167,
    Com169 = 168,
    Com170 = 169,
    Com171 = 170,
    Com172 = 171,
    Com173 = 172,
    Com174 = 173,
    Com175 = 174,
    Com176 = 175,
    Com177 = 176,
    Com178 = 177,
    Com179 = 178,
    Com180 = 179,
    Com181 = 180,
    Com182 = 181,
    Com183 = 182,
    Com184 = 183,
    Com185 = 184,
    Com186 = 185,
    Com187 = 186,
    Com188 = 187,
    Com189 = 188,
    Com190 = 189,
    Com191 = 190,
    Com192 = 191,
    Com193 = 192,
    Com194 = 193,
    Com195 = 194,
    Com196 = 195,
    Com197 = 196,
    Com198 = 197,
    Com199 = 198,
    Com200 = 199,
    Com201 = 200,
    Com202 = 201,
    Com203 = 202,
    Com204 = 203,
    Com205 = 204,
    Com206 = 205,
    Com207 = 206,
    Com208 = 207,
    Com209 = 208,
    Com210 = 209,
    Com211 = 210,
    Com212 = 211,
    Com213 = 212,
    Com214 = 213,
    Com215 = 214,
    Com216 = 215,
    Com217 = 216,
    Com218 = 217,
    Com219 = 218,
    Com220 = 219,
    Com221 = 220,
    Com222 = 221,
    Com223 = 222,
    Com224 = 223,
    Com225 = 224,
    Com226 = 225,
    Com227 = 226,
    Com228 = 227,
    Com229 = 228,
    Com230 = 229,
    Com231 = 230,
    Com232 = 231,
    Com233 = 232,
    Com234 = 233,
    Com235 = 234,
    Com236 = 235,
    Com237 = 236,
    Com238 = 237,
    Com239 = 238,
    Com240 = 239,
    Com241 = 240,
    Com242 = 241,
    Com243 = 242,
    Com244 = 243,
    Com245 = 244,
    Com246 = 245,
    Com247 = 246,
    Com248 = 247,
    Com249 = 248,
    Com250 = 249,
    Com251 = 250,
    Com252 = 251,
    Com253 = 252,
    Com254 = 253,
    Com255 = 254,
    Com256 = 255,
};

enum DatBitTag : std::int32_t { D_7 = 0, D_8 = 1 };

enum StopBitTag : std::int32_t { S_1 = 0, S1_5 = 1, S_2 = 2 };

enum ParitaetTag : std::int32_t { NoParity = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

enum BaudTag : std::int32_t {
    B__1200 = 0,
    B__2400 = 1,
    B__4800 = 2,
    B__9600 = 3,
    B_19200 = 4,
    B_38400 = 5,
    B_57600 = 6,
    B115200 = 7,
    B128000 = 8,
    B256000 = 9,
};

enum HandshakeTag : std::int32_t { NoHandshake = 0, RTS_CTS = 1, XonXoff = 2, Qev_XonXoff = 3 };

// Number of enumerators of each tag; a stored value at or beyond it is damaged.
inline constexpr std::int32_t ComTagCount = 256;
inline constexpr std::int32_t DatBitTagCount = 2;
inline constexpr std::int32_t StopBitTagCount = 3;
inline constexpr std::int32_t ParitaetTagCount = 5;
inline constexpr std::int32_t BaudTagCount = 10;
inline constexpr std::int32_t HandshakeTagCount = 4;

// Bit rate of each BaudTag, in bit/s.
inline constexpr std::uint32_t BaudRateTable[BaudTagCount] = {1200,  2400,  4800,   9600,   19200,
                                                              38400, 57600, 115200, 128000, 256000};

// The settings record; in memory and in "ComData.cfg" alike: 48 bytes, little-endian.
struct V24ParameterTag {
    DatBitTag DatenBits = D_8;
    ParitaetTag Paritaet = NoParity;
    StopBitTag StopBits = S_1;
    BaudTag Baudrate = B__4800;
    HandshakeTag Handshake = NoHandshake;
    std::int32_t RXTimeOut = 0;
    std::int32_t TXTimeOut = 1000;
    ComTag Schnittstelle = Com__1;
    bool KeinNullZeichen = false;
    bool KeinString = false;
    std::uint8_t Reserved[2] = {0, 0};
    std::int32_t RXNotification = 0;
    std::int32_t RXTimeOutproChar = 0;
    std::int32_t TXTimeOutproChar = 0;

    bool operator==(const V24ParameterTag&) const = default;
};

inline constexpr std::size_t V24ParameterSize = 48;
static_assert(sizeof(V24ParameterTag) == V24ParameterSize);
static_assert(offsetof(V24ParameterTag, DatenBits) == 0);
static_assert(offsetof(V24ParameterTag, Paritaet) == 4);
static_assert(offsetof(V24ParameterTag, StopBits) == 8);
static_assert(offsetof(V24ParameterTag, Baudrate) == 12);
static_assert(offsetof(V24ParameterTag, Handshake) == 16);
static_assert(offsetof(V24ParameterTag, RXTimeOut) == 20);
static_assert(offsetof(V24ParameterTag, TXTimeOut) == 24);
static_assert(offsetof(V24ParameterTag, Schnittstelle) == 28);
static_assert(offsetof(V24ParameterTag, KeinNullZeichen) == 32);
static_assert(offsetof(V24ParameterTag, KeinString) == 33);
static_assert(offsetof(V24ParameterTag, Reserved) == 34);
static_assert(offsetof(V24ParameterTag, RXNotification) == 36);
static_assert(offsetof(V24ParameterTag, RXTimeOutproChar) == 40);
static_assert(offsetof(V24ParameterTag, TXTimeOutproChar) == 44);

// RTS and DTR line control of the device control block.
inline constexpr std::uint8_t DTR_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t DTR_CONTROL_ENABLE = 1;
inline constexpr std::uint8_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t RTS_CONTROL_ENABLE = 1;
inline constexpr std::uint8_t RTS_CONTROL_HANDSHAKE = 2;

// The state of an open line: what the component asked the device for.
struct DCB {
    std::uint32_t DCBlength = 28;
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;   // ParitaetTag code
    std::uint8_t StopBits = 0; // StopBitTag code
    bool fBinary = true;
    bool fParity = false; // parity checking of received bytes
    bool fOutxCtsFlow = false;
    bool fOutX = false; // output held by XOFF from the peer
    bool fInX = false;  // XOFF sent when the input queue fills
    bool fNull = false; // received NUL bytes are discarded
    std::uint8_t fRtsControl = RTS_CONTROL_ENABLE;
    std::uint8_t fDtrControl = DTR_CONTROL_DISABLE;
    std::uint8_t XonChar = 0x11;
    std::uint8_t XoffChar = 0x13;

    bool operator==(const DCB&) const = default;
};

// Time limits of reads and writes, in ms. A read ends after ReadIntervalTimeout of silence
// between bytes or after the total ReadTotalTimeoutConstant + ReadTotalTimeoutMultiplier * length.
struct COMMTIMEOUTS {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const COMMTIMEOUTS&) const = default;
};

// ClearBuffer flags, passed through as the callers know them.
inline constexpr std::uint32_t PURGE_TXABORT = 0x0001;
inline constexpr std::uint32_t PURGE_RXABORT = 0x0002;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// Line error flags, as the receive path reports them.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;

// Notifications; WParam is the COM number (port index + 1), LParam 0.
inline constexpr std::uint32_t WM_APP = 0x8000;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t V24_DataOffset = 2000;
inline constexpr std::uint32_t V24_LineErrorOffset = 2020;
inline constexpr std::uint32_t V24_OverrunOffset = 2030;
inline constexpr std::uint32_t V24_ParityOffset = 2040;
inline constexpr std::uint32_t WM_V24_DATA = WM_APP + V24_DataOffset;            // 0x87D0
inline constexpr std::uint32_t WM_V24_LINEERROR = WM_APP + V24_LineErrorOffset;  // 0x87E4
inline constexpr std::uint32_t WM_V24_OVERRUN = WM_APP + V24_OverrunOffset;      // 0x87EE
inline constexpr std::uint32_t WM_V24_PARITY = WM_APP + V24_ParityOffset;        // 0x87F8
inline constexpr std::uint32_t TM_V24_DATA = WM_USER + V24_DataOffset;           // 0x0BD0
inline constexpr std::uint32_t TM_V24_LINEERROR = WM_USER + V24_LineErrorOffset; // 0x0BE4
inline constexpr std::uint32_t TM_V24_OVERRUN = WM_USER + V24_OverrunOffset;     // 0x0BEE
inline constexpr std::uint32_t TM_V24_PARITY = WM_USER + V24_ParityOffset;       // 0x0BF8

// Results of Read and Write besides byte counts.
inline constexpr int V24_NotOpen = -10;
inline constexpr int V24_Busy = -1;
inline constexpr int V24_ShortWrite = -100;
// The request does not fit the buffer the caller passed, or the transmit buffer.
inline constexpr int V24_BufferTooSmall = -20;

// Handle of an open port (a file descriptor); INVALID_HANDLE_VALUE when closed.
using THandle = int;
inline constexpr THandle INVALID_HANDLE_VALUE = -1;

// Size of the transmit buffer and of the largest single write.
inline constexpr std::size_t V24_TxBufferSize = 32768;
// Number of ports the lists can hold (COM1 to COM256) and their capacity.
inline constexpr int V24_MaxPorts = 256;
inline constexpr int V24_ListSize = 257;

} // namespace comport
