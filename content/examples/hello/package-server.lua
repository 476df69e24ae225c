-- The same for the Server.
load_order = {"core.orvum.package", "game"}
