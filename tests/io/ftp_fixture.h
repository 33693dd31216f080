// What the FTP client tests share: a transfer record on the heap with its control connection to a
// server on loopback, and the whole dialogue of one download or upload run the way the transfer
// driver runs it (start, move the data, finish).
#pragma once

#include <memory>
#include <string>

#include "io/net_transfer.h"
#include "net_fixture.h"

namespace ftptest {

struct Outcome {
    int32_t startCode = -1;   // ftp_StartTransfer's
    int32_t finishCode = -1;  // ftp_FinishTransfer's (-1 when not reached)
    int32_t number = -1;      // the error's number argument after a failure
    std::string stringArg;    // the error's string argument after a failure
    std::string data;         // what a download received
    uint64_t total = 0;       // the size the dialogue learnt
    int32_t status = 0;
};

class FtpTest : public nettest::NetTest {
protected:
    std::unique_ptr<TransferRecord> t;
    std::string path;

    void TearDown() override
    {
        release();
        nettest::NetTest::TearDown();
    }

    void release()
    {
        if (t) {
            net_CloseConnection(t->dataConnection);
            net_CloseConnection(t->control);
            t.reset();
        }
    }

    // Parses the URL, connects its control connection (port overridden by the server's) and runs
    // the dialogue; a download reads until the server closes, an upload sends data and ends it.
    Outcome transfer(const std::string &url, int port, bool upload, const std::string &data = {},
                     int32_t type = FTPBINARY)
    {
        Outcome o;
        release();
        ParsedUrl u;
        const int32_t prc = net_ParseUrl(url, "", 0, type, &u);
        EXPECT_EQ(prc, 0) << url;
        if (prc)
            return o;
        t = std::make_unique<TransferRecord>();
        t->callbackRef = t->userdataRef = -1;
        path = u.path;
        t->path = path.data();
        t->upload = upload ? 1 : 0;
        t->transferType = u.transferType;
        t->kind = TRANSFER_FTP;
        EXPECT_EQ(net_OpenConnection(L, u.host.c_str(), port, NETPROTO_IPV4, nullptr, nullptr, nullptr, 0,
                                     &t->control),
                  0)
            << err_Words().stringArg;
        if (!t->control)
            return o;
        t->control->noEventPolling = 1;
        err_Words().numberArg = -1;
        err_Words().stringArg[0] = 0;
        o.startCode = ftp_StartTransfer(L, t.get(), &u);
        o.total = t->total;
        o.status = t->status;
        if (o.startCode != 0) {
            o.number = err_Words().numberArg;
            o.stringArg = err_Words().stringArg;
            return o;
        }
        EXPECT_EQ(t->receiving, t->dataConnection);
        if (upload) {
            EXPECT_EQ(net_Send(L, t->dataConnection, data.data(), data.size()), 0);
        } else {
            uint8_t *buf = nullptr;
            uint64_t cap = 0, got = 0;
            const int32_t rc = net_Receive(L, t->receiving, nullptr, RECEIVEALL, 0, 1, nullptr, &buf, &cap,
                                           nullptr, &got, nullptr);
            if (got > 0)
                o.data.assign(reinterpret_cast<char *>(buf), got);
            else
                EXPECT_EQ(rc, ERR_RECVCLOSED);
            std::free(buf);
        }
        o.finishCode = ftp_FinishTransfer(L, t.get());
        if (o.finishCode != 0)
            o.number = err_Words().numberArg;
        EXPECT_EQ(t->dataConnection, nullptr);
        return o;
    }
};

}  // namespace ftptest
