-- The demo's server side: what only the dedicated server loads.
DEMO_SERVER_PACKAGE = true

function on_message(text)
    print("demo: log " .. tostring(text))
end
