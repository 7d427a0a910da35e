// CChannelClassTable: the rows from which the channel manager creates channel
// objects (see ChannelClassRow.h). It only refers to the rows; they live as
// long as the process (the library's list) or the test that made them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"

class CChannelClassTable {
public:
    CChannelClassTable(const SChannelClassRow* const* ppRows, size_t nRows) : m_ppRows(ppRows), m_nRows(nRows) {}
    template <size_t N>
    explicit CChannelClassTable(const SChannelClassRow* const (&apRows)[N]) : CChannelClassTable(apRows, N)
    {
    }

    // The row whose class serves the protocol id in that form; null when no
    // class does (the id is not a protocol of the library in that form).
    const SChannelClassRow* Find(uint32_t ulProtocolID, bool bLogical) const;
    // How many channels of the protocol id may exist at once: the limit of
    // the first row that lists the id, whatever its form; 1 for other ids.
    uint32_t MaxChannelsOf(uint32_t ulProtocolID) const;

    size_t RowCount() const { return m_nRows; }
    const SChannelClassRow& Row(size_t i) const { return *m_ppRows[i]; }

private:
    const SChannelClassRow* const* m_ppRows;
    size_t m_nRows;
};
