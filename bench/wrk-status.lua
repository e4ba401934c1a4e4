-- POST /status as the PC page sends it: the origin and x-kv headers, an empty body.
wrk.method = "POST"
wrk.body = ""
wrk.headers["Origin"] = "http://127.0.0.1:" .. os.getenv("KV_BRIDGE_PC_PORT")
wrk.headers["X-KV"] = "1"
