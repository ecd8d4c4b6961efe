-- No Bluetooth on the simulated device (and no system bus to reach BlueZ on).
bluez_monitor.enabled = false
