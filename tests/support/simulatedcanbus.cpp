/*
 * Joins channels of simulated adapters into one bus, with every function working under the shared
 * USB lock from sim::usb(). The node list holds raw adapter pointers, and each adapter is told of
 * its bus through attachBusLocked, so both sides drop the link together. A frame from a test goes
 * to every node, while a frame from an adapter goes to every node except the sending channel. Only
 * adapter-to-adapter deliveries count as carried. Acknowledgement is answered by asking the other
 * nodes, and a change in the node list prompts every node to retry frames it is holding.
 */
#include "simulatedcanbus.h"

#include "simulatedadapter.h"
#include "simusb.h"

#include <algorithm>

using sim::usb;

// Unlinks every adapter so none keeps a pointer to this bus after it is destroyed.
SimulatedCanBus::~SimulatedCanBus()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    for (const Node &node : nodes)
        node.adapter->attachBusLocked(node.channel, nullptr);
    nodes.clear();
}

void SimulatedCanBus::attach(const std::shared_ptr<SimulatedAdapter> &adapter, std::uint8_t channel)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    // Removes any earlier entry for this channel first, so attaching it twice leaves a single
    // node.
    forgetLocked(adapter.get(), channel);
    nodes.push_back(Node { adapter.get(), channel });
    adapter->attachBusLocked(channel, this);
    // The new node may acknowledge frames that other channels held back, so every node is given a
    // chance to send them.
    nodeChangedLocked();
}

void SimulatedCanBus::detach(const std::shared_ptr<SimulatedAdapter> &adapter, std::uint8_t channel)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    forgetLocked(adapter.get(), channel);
    adapter->attachBusLocked(channel, nullptr);
}

// Frames put on the bus by a test do not count toward carried.
int SimulatedCanBus::transmit(const SimCanFrame &frame)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    int taken = 0;
    for (const Node &node : nodes)
        taken += node.adapter->receiveFromBusLocked(node.channel, frame) ? 1 : 0;
    return taken;
}

std::uint64_t SimulatedCanBus::framesCarried() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return carried;
}

void SimulatedCanBus::deliverLocked(
    SimulatedAdapter *from, std::uint8_t channel, const SimCanFrame &frame)
{
    // The sending channel never receives its own frame, but another channel of the same adapter
    // does.
    for (const Node &node : nodes) {
        if (node.adapter == from && node.channel == channel)
            continue;
        if (node.adapter->receiveFromBusLocked(node.channel, frame))
            ++carried;
    }
}

void SimulatedCanBus::forgetLocked(SimulatedAdapter *adapter, std::uint8_t channel)
{
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                    [&](const Node &n) { return n.adapter == adapter && n.channel == channel; }),
        nodes.end());
}

bool SimulatedCanBus::acknowledgedLocked(const SimulatedAdapter *from, std::uint8_t channel) const
{
    for (const Node &node : nodes) {
        if (node.adapter == from && node.channel == channel)
            continue;
        if (node.adapter->acknowledgesLocked(node.channel))
            return true;
    }
    return false;
}

// Loops over a copy, so the loop stays valid if a node's callback changes the node list.
void SimulatedCanBus::nodeChangedLocked()
{
    const std::vector<Node> current = nodes;
    for (const Node &node : current)
        node.adapter->busChangedLocked(node.channel);
}
