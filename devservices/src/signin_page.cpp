/*
 * Serves the browser's half of a sign-in. A GET on /auth/approve shows who is asking, and the form
 * on that page posts the answer back to the same path. The POST handler reads the flow id and the
 * choice, and decide_sign_in turns them into a decision on the flow plus a status, title and text.
 * It knows nothing of HTTP requests, so form posts and JSON posts share one path. The handlers
 * keep no state of their own: it lives in services.flows and services.accounts.
 */
#include "files.h"
#include "http_util.h"
#include "services.h"

namespace devservices {

namespace {

// Plain HTML with its style inline: the approval page must work with nothing else served.
std::string page(const std::string& title, const std::string& body) {
  // The title is escaped here but the body goes in as it is, because it carries markup. Callers
  // must pass any outside value in the body through html_escape first.
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         "</title><style>"
         "body{font-family:system-ui,sans-serif;background:#14161a;color:#e8e6e1;margin:0;"
         "display:flex;min-height:100vh;align-items:center;justify-content:center}"
         "main{background:#1e2127;padding:32px 40px;border-radius:12px;max-width:420px}"
         "h1{font-size:20px;margin:0 0 12px}p{line-height:1.5;color:#b9b6ae}"
         "button{font:inherit;padding:10px 20px;border-radius:8px;border:0;margin-right:8px;"
         "cursor:pointer}.approve{background:#d6a743;color:#14161a}.deny{background:#343842;"
         "color:#e8e6e1}</style></head><body><main>" +
         body + "</main></body></html>\n";
}

// Only looks the flow up, so opening or reloading the page decides nothing.
void show_flow(Services& services, const httplib::Request& req, httplib::Response& res) {
  const std::string flow_id = req.get_param_value("flow");
  const auto email = services.flows.email_of(flow_id);
  if (!email) {
    res.status = 404;
    res.set_content(page("Sign-in not found",
                         "<h1>Sign-in not found</h1><p>This sign-in link "
                         "is unknown or has already been used.</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  // The hidden field carries the flow id into the POST. Both buttons are named "decision", and a
  // browser sends only the pressed one, so the value tells approve from deny. The id comes from
  // the request and is escaped before it goes into the attribute.
  res.set_content(
      page("Sign in to Halvane Hub",
           "<h1>Sign in to Halvane Hub</h1><p>Halvane Hub on this computer asks to sign in as "
           "<strong>" +
               html_escape(*email) +
               "</strong>.</p>"
               "<form method=\"post\" action=\"/auth/approve\">"
               "<input type=\"hidden\" name=\"flow\" value=\"" +
               html_escape(flow_id) +
               "\">"
               "<button class=\"approve\" type=\"submit\" name=\"decision\" value=\"approve\">"
               "Approve</button>"
               "<button class=\"deny\" type=\"submit\" name=\"decision\" "
               "value=\"deny\">Deny</button>"
               "</form>"),
      "text/html; charset=utf-8");
}

}  // namespace

SignInDecision decide_sign_in(Services& services, const std::string& flow_id, bool approve) {
  // The e-mail stored with the flow picks the account, so the browser never gets to name one.
  const auto email = services.flows.email_of(flow_id);
  if (!email) return {404, "Sign-in not found", "This sign-in link is unknown or has been used."};
  using Outcome = SignInFlows::DecideOutcome;
  Outcome outcome;
  // This answer holds only if the flow accepts the decision; the branches below change it to fit
  // what they record.
  SignInDecision done{200, "Signed in", "You can close this window and return to Halvane Hub."};
  if (!approve) {
    outcome = services.flows.refuse(flow_id, "Sign-in was declined in the browser.");
    done = {200, "Sign-in declined", "Halvane Hub was not signed in."};
  } else if (const Account* account = services.accounts.find_by_email(*email)) {
    outcome = services.flows.approve(flow_id, services.accounts.open_session(*account));
  } else {
    // An unknown address ends the flow as a refusal, so it does not stay pending. The status is
    // still 200, since the answer itself was recorded.
    outcome = services.flows.refuse(flow_id, "No Halvane account uses " + *email + ".");
    done = {200, "No account", "No Halvane account uses this e-mail address."};
  }
  // The flow has the last word: a second press on Approve gives 409 here, not "Signed in".
  // NotFound is handled again because the flow can end between the lookup above and the decision.
  switch (outcome) {
    case Outcome::Done:
      return done;
    case Outcome::NotFound:
      return {404, "Sign-in not found", "This sign-in link is unknown."};
    case Outcome::Expired:
      return {410, "Sign-in expired", "Start the sign-in again in the Hub."};
    case Outcome::AlreadyDecided:
      return {409, "Already decided", "This sign-in has already been answered."};
  }
  return done;
}

namespace {

// A person presses a button (form fields); tests may post JSON {"flowId", "decision"}.
void answer_flow(Services& services, const httplib::Request& req, httplib::Response& res) {
  const auto body = json_body(req);
  const std::string flow_id = body ? text_member(*body, "flowId") : req.get_param_value("flow");
  const std::string choice =
      body ? text_member(*body, "decision") : req.get_param_value("decision");
  // Checked before the flow is touched, so a misspelt choice leaves it pending. Without this test,
  // anything but "approve" would count as a refusal below.
  if (choice != "approve" && choice != "deny") {
    send_error(res, 400, "decision must be approve or deny");
    return;
  }
  const SignInDecision decision = decide_sign_in(services, flow_id, choice == "approve");
  // The answer takes the form of the question: JSON gets the title as "result", a form post gets a
  // page, both with the same status.
  if (body) {
    send_json(res, decision.status, Json{{"result", decision.title}});
    return;
  }
  res.status = decision.status;
  res.set_content(page(decision.title, "<h1>" + html_escape(decision.title) + "</h1><p>" +
                                           html_escape(decision.text) + "</p>"),
                  "text/html; charset=utf-8");
}

}  // namespace

// The handlers hold services by reference, so it must outlive the server.
void mount_signin_page(httplib::Server& server, Services& services) {
  server.Get("/auth/approve", [&services](const httplib::Request& req, httplib::Response& res) {
    show_flow(services, req, res);
  });
  server.Post("/auth/approve", [&services](const httplib::Request& req, httplib::Response& res) {
    answer_flow(services, req, res);
  });
}

}  // namespace devservices
